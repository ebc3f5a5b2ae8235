// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <sys/types.h>

namespace vexlo {

// What the leadership decision asks about processes.
class ProcessProbe {
public:
    virtual ~ProcessProbe() = default;
    virtual pid_t currentPid() const = 0;
    // kill(pid, 0) succeeds.
    virtual bool isAlive(pid_t pid) const = 0;
    // The process runs a copy of this program.
    virtual bool isVexloInstance(pid_t pid) const = 0;
};

class LinuxProcessProbe final : public ProcessProbe {
public:
    LinuxProcessProbe();
    pid_t currentPid() const override;
    bool isAlive(pid_t pid) const override;
    bool isVexloInstance(pid_t pid) const override;

private:
    QString m_ownExecutableName;
};

// The file name of a process's executable (/proc/PID/exe), empty when it
// cannot be read. A binary replaced by an upgrade still counts under its name.
QString executableFileName(const QString &procExeLink);

} // namespace vexlo
