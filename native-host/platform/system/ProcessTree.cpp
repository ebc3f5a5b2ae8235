// SPDX-License-Identifier: MIT
#include "ProcessTree.h"

#include "ExecutablePath.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace vexlo {

// Looks up parents and executables in the proc tree under m_root, except for ownParent, which asks
// the kernel directly; parentOf reads the stat file and leaves the parsing to this function.
std::optional<pid_t> parentFromStatLine(const QByteArray &stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // ") S 1234 ..." : state, then the parent id.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    // For "1234 (a) b) S 17 ..." the fields are "S" and "17", so the parent is 17.
    const long long parent = fields.at(1).toLongLong(&ok);
    if (!ok || parent < 0 || parent > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(parent);
}

pid_t ProcProcessTree::ownParent() const { return ::getppid(); }

std::optional<pid_t> ProcProcessTree::parentOf(pid_t pid) const
{
    QFile file(m_root + QStringLiteral("/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        // A failed open alone does not prove an exit: only a missing directory does, while a
        // record that is there but unreadable gives nothing.
        if (!QFileInfo::exists(m_root + QStringLiteral("/%1").arg(pid)))
            return 0;
        return std::nullopt;
    }
    const QByteArray line = file.readAll();
    if (line.isEmpty())
        return 0; // the process went away between open and read
    return parentFromStatLine(line);
}

std::optional<QString> ProcProcessTree::executableOf(pid_t pid) const
{
    return readExecutableLink(m_root + QStringLiteral("/%1/exe").arg(pid));
}

} // namespace vexlo
