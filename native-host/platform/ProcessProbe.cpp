// SPDX-License-Identifier: MIT
#include "ProcessProbe.h"

#include <QFileInfo>

#include <csignal>
#include <unistd.h>

namespace vexlo {

QString executableFileName(const QString &procExeLink)
{
    char buffer[4096];
    const ssize_t length = ::readlink(procExeLink.toLocal8Bit().constData(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return {};
    QString target = QString::fromLocal8Bit(buffer, length);
    // The kernel marks an executable that was replaced on disk this way.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

LinuxProcessProbe::LinuxProcessProbe()
    : m_ownExecutableName(executableFileName(QStringLiteral("/proc/self/exe")))
{
}

pid_t LinuxProcessProbe::currentPid() const { return ::getpid(); }

bool LinuxProcessProbe::isAlive(pid_t pid) const
{
    // kill() with 0 or a negative id probes a process group, not a process:
    // a lock file holding such a number must never pass for a live leader.
    if (pid <= 0)
        return false;
    return ::kill(pid, 0) == 0;
}

bool LinuxProcessProbe::isVexloInstance(pid_t pid) const
{
    if (pid <= 0 || m_ownExecutableName.isEmpty())
        return false;
    return executableFileName(QStringLiteral("/proc/%1/exe").arg(pid)) == m_ownExecutableName;
}

} // namespace vexlo
