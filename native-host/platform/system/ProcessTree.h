// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace vexlo {

// The kernel's process table, as far as owner detection reads it.
class ProcessTree {
public:
    virtual ~ProcessTree() = default;
    virtual pid_t ownParent() const = 0;
    // Parent of `pid`. A process that no longer exists reads as parent 0;
    // nothing when its record could not be read or parsed.
    virtual std::optional<pid_t> parentOf(pid_t pid) const = 0;
    // Target of /proc/PID/exe, or nothing when it cannot be read (a
    // vanished process, or one of another user).
    virtual std::optional<QString> executableOf(pid_t pid) const = 0;
};

// Reads /proc (or another mount of it, for tests).
class ProcProcessTree final : public ProcessTree {
public:
    explicit ProcProcessTree(QString procRoot = QStringLiteral("/proc")) : m_root(std::move(procRoot)) {}
    pid_t ownParent() const override;
    std::optional<pid_t> parentOf(pid_t pid) const override;
    std::optional<QString> executableOf(pid_t pid) const override;

private:
    QString m_root;
};

// Field 4 of a /proc/PID/stat line. The command name in field 2 may hold
// blanks and parentheses, so parsing starts after the last ')'.
std::optional<pid_t> parentFromStatLine(const QByteArray &stat);

} // namespace vexlo
