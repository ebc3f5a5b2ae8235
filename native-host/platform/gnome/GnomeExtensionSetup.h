// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopSession.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vexlo {

class GnomeShell;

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
