// SPDX-License-Identifier: MIT
#include "Folders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo {

// Works out the user's folders from the environment, with the password database as fallback for
// the home folder, and checks whether the session's runtime folder can be used. Nothing is created
// here, and each call looks afresh.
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

RuntimeFolder runtimeFolder(const QString &xdgRuntimeDir, const QString &home)
{
    const QString instead = QStringLiteral(": files that last one session go to the home folder (") + home
                            + QStringLiteral(") instead");
    // An unset and an empty variable look the same here.
    if (xdgRuntimeDir.isEmpty())
        return {home, QStringLiteral("XDG_RUNTIME_DIR is not set") + instead};
    const QByteArray path = QFile::encodeName(xdgRuntimeDir);
    struct stat st {};
    QString why;
    // Each test runs only if the one before passed, so errno still belongs to the call that
    // failed. Creating a file in a folder takes both write and search permission.
    if (::stat(path.constData(), &st) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISDIR(st.st_mode))
        why = QStringLiteral("not a folder");
    else if (::access(path.constData(), W_OK | X_OK) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    if (why.isEmpty())
        return {xdgRuntimeDir, std::nullopt};
    return {home, QStringLiteral("XDG_RUNTIME_DIR (") + xdgRuntimeDir + QStringLiteral(") cannot be written to (") + why
                      + QLatin1Char(')') + instead};
}

} // namespace vexlo
