// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <sys/types.h>

namespace vexlo {

class ProcessTree;

// What Linux offers in place of an application bundle: the identifier and
// display name a browser's executable maps to.
struct RunningApplication {
    QString bundleId;
    QString name;
};

// A browser in a Snap or Flatpak sandbox cannot start a program outside it,
// Vexlo included: such a browser can never be enabled.
enum class Sandbox { None, Snap, Flatpak };

// One way a browser reaches a system: a distribution's package or its maker's
// (the executable its processes run, which /proc/PID/exe names, and the
// desktop entry it installs), or a sandboxed one (only its desktop entry,
// exported where its sandbox's tool puts them).
struct BrowserInstall {
    const char *bundleId;
    const char *name;         // the display name of that build
    const char *package;      // who ships it, and the package's name
    const char *executable;   // exact path, or with `suffix` a path's ending; null in a sandbox
    bool suffix;
    const char *desktopEntry; // desktop-entry id: the file's name without ".desktop"
    Sandbox sandbox;
};

// The identity table: every install of a supported browser Vexlo knows, as the
// distributions' and the browsers' makers' packages lay them out.
std::span<const BrowserInstall> browserInstalls();

// The browser whose processes run `path`; anything else has no identifier.
std::optional<RunningApplication> applicationForExecutable(const QString &path);
// The browser process `pid` is, read through `processes`; nothing for any
// other process, one that is gone, or no pid (0 or less).
std::optional<RunningApplication> applicationOfProcess(const ProcessTree &processes, pid_t pid);

// The desktop-entry ids of `bundleId`'s installs outside a sandbox, in table order.
QStringList desktopEntriesOf(const QString &bundleId);

// Where a sandbox's tool exports its applications' desktop entries, the
// system's first; `home` is the user's home folder.
QStringList sandboxApplicationFolders(Sandbox sandbox, const QString &home);
QString sandboxName(Sandbox sandbox);

} // namespace vexlo
