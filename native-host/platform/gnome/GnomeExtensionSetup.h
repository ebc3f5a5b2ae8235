// SPDX-License-Identifier: MIT
#pragma once

#include "GnomeShell.h"
#include "platform/DesktopSession.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vexlo {

struct GnomeExtensionStatus;

// Installing Vexlo's GNOME Shell extension for the user and saying where
// things stand. The extension's files travel inside the executable, so the
// extension installed is one this Vexlo can speak to; the package installs
// it for every user beside GNOME's own. GNOME reads new extensions only when
// the Shell starts: on Wayland, at the next log-in. One it knows already it
// turns on and off at once.
struct GnomeExtensionSetup {
    QString version;       // ours
    QString dataHome;      // XDG_DATA_HOME or ~/.local/share
    QStringList dataDirs;  // XDG_DATA_DIRS, where a package puts it
    // Runs gsettings with these arguments: its output, or nothing on failure
    // (the error in `error`).
    std::function<std::optional<QString>(const QStringList &arguments, QString &error)> gsettings;

    QString installFolder() const;
    // The version of the extension GNOME would load, by its metadata on disk.
    std::optional<QString> installedVersion() const;
    // The version of the user's own copy, in installFolder().
    std::optional<QString> userVersion() const;
    // Where things stand, asking `shell` and looking on disk.
    GnomeExtensionStatus status(GnomeShell &shell) const;
    std::optional<bool> enabled() const;
    // Writes the files and enables the extension; the error, or nothing.
    std::optional<QString> install() const;
};

// XDG_DATA_HOME and XDG_DATA_DIRS as found, gsettings through QProcess.
GnomeExtensionSetup gnomeExtensionSetupFromEnvironment(const QString &version, const QString &home);

// Where Vexlo's extension stands, from the Shell's own view, what the
// extension answers and whether its files are on disk; the same words in the
// setup window, the extension's popup and the log.
struct GnomeExtensionStatus {
    enum class Case {
        Working,
        NoShell,           // GNOME Shell does not answer
        UserExtensionsOff, // the user turned all extensions off
        NotInstalled,
        WaitingForLogIn,   // on disk, but the Shell started before it was
        OutOfDate,         // GNOME refuses it for this GNOME Shell version
        Failed,            // with the Shell's message
        Loading,           // the Shell is turning it on or off
        TurnedOff,         // by the user
        OffForNow,         // by GNOME, as while the screen is locked
        OlderThanVexlo,    // the running one cannot serve this Vexlo
    };
    Case kind = Case::Working;
    QString text; // empty while it works
};
GnomeExtensionStatus gnomeExtensionStatus(const std::optional<GnomeShell::ExtensionInfo> &info,
                                          const std::optional<GnomeShell::Greeting> &running, bool onDisk);

// Waits (keeping the window alive) until `done` holds or a few seconds
// passed; whether it holds.
using WaitUntil = std::function<bool(const std::function<bool()> &done)>;

// The setup window's notice on GNOME: which case holds and what to do, with
// the one action that helps where there is one (install the extension; turn
// it on, or GNOME's extensions altogether, through the Shell). Empty text
// while it works.
DesktopNotice gnomeExtensionNotice(const GnomeExtensionSetup &setup, std::shared_ptr<GnomeShell> shell, WaitUntil waitUntil);

// The strings of a GVariant string list as gsettings prints it; nothing for
// text we cannot read safely.
std::optional<QStringList> readStringList(const QString &list);
// The GVariant text of a string list (as gsettings prints it) with `uuid`
// added or removed; nothing for text we cannot read safely.
std::optional<QString> editStringList(const QString &list, const QString &uuid, bool present);

} // namespace vexlo
