// SPDX-License-Identifier: MIT
#pragma once

#include "GnomeShell.h"
#include "platform/DesktopSession.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vexlo {

// Installing Vexlo's GNOME Shell extension for the user and saying where
// things stand. The extension's files travel inside the executable, so the
// extension installed is always the one this Vexlo speaks to. GNOME reads
// new extensions only when the Shell starts: on Wayland, at the next log-in.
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

// The setup window's notice on GNOME: empty text while the extension of our
// version runs.
DesktopNotice gnomeExtensionNotice(const GnomeExtensionSetup &setup, const std::optional<QString> &running);

// The strings of a GVariant string list as gsettings prints it; nothing for
// text we cannot read safely.
std::optional<QStringList> readStringList(const QString &list);
// The GVariant text of a string list (as gsettings prints it) with `uuid`
// added or removed; nothing for text we cannot read safely.
std::optional<QString> editStringList(const QString &list, const QString &uuid, bool present);

} // namespace vexlo
