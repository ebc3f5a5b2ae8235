// SPDX-License-Identifier: MIT
#include "ProcessProbe.h"

#include "ExecutablePath.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

namespace vexlo {

QString executableFileName(const QString &procExeLink)
{
    const auto target = readExecutableLink(procExeLink);
    return target ? QFileInfo(*target).fileName() : QString();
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
    if (::kill(pid, 0) != 0)
        return false;
    // A process that has exited but not been collected by its parent yet
    // still answers kill(); it leads nothing any more.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.read(512);
    const qsizetype end = text.lastIndexOf(')');
    return !(end >= 0 && end + 2 < text.size() && (text[end + 2] == 'Z' || text[end + 2] == 'X'));
}

bool LinuxProcessProbe::isVexloInstance(pid_t pid) const
{
    if (pid <= 0 || m_ownExecutableName.isEmpty())
        return false;
    return executableFileName(QStringLiteral("/proc/%1/exe").arg(pid)) == m_ownExecutableName;
}

} // namespace vexlo
