// SPDX-License-Identifier: MIT
#include "Folders.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace vexlo {

Folders Folders::fromEnvironment()
{
    Folders folders;
    folders.home = qEnvironmentVariable("HOME");
    if (folders.home.isEmpty()) {
        if (const passwd *entry = ::getpwuid(::getuid()))
            folders.home = QString::fromLocal8Bit(entry->pw_dir);
    }
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    folders.config = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) ? xdg : folders.home + QStringLiteral("/.config");
    return folders;
}

} // namespace vexlo
