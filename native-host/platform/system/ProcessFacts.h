// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace vexlo {

// What the process knows about how it was started.
class ProcessFacts {
public:
    virtual ~ProcessFacts() = default;
    virtual QStringList arguments() const = 0; // program path first
    virtual pid_t pid() const = 0;
    virtual pid_t parentPid() const = 0;
    // st_mode & S_IFMT of descriptor 0, or nothing when fstat fails.
    virtual std::optional<unsigned> stdinFileType() const = 0;
    virtual bool stdinIsTerminal() const = 0;
};

class LinuxProcessFacts final : public ProcessFacts {
public:
    LinuxProcessFacts(int argc, char **argv);
    QStringList arguments() const override { return m_arguments; }
    pid_t pid() const override;
    pid_t parentPid() const override;
    std::optional<unsigned> stdinFileType() const override;
    bool stdinIsTerminal() const override;

private:
    QStringList m_arguments;
};

} // namespace vexlo
