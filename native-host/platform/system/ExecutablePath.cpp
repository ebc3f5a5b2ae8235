// SPDX-License-Identifier: MIT
#include "ExecutablePath.h"

#include <climits>
#include <unistd.h>

namespace vexlo {

// Resolves an executable link with readlink and strips the kernel's mark for a deleted file.
std::optional<QString> readExecutableLink(const QString &link)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.toLocal8Bit().constData(), buffer, sizeof buffer);
    // readlink cuts a long target short without an error, so a completely filled buffer counts as
    // failure, not as a path.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::nullopt;
    QString path = QString::fromLocal8Bit(buffer, length);
    static const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

std::optional<QString> runningExecutablePath()
{
    return readExecutableLink(QStringLiteral("/proc/self/exe"));
}

} // namespace vexlo
