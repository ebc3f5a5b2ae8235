// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/ProcessFacts.h"

namespace vexlo {

// Answers questions about the current process from plain fields that a test overwrites; no field
// is derived from another, so changing stdinType leaves stdinIsTerminal() as it was.
struct FakeProcessFacts final : ProcessFacts {
    QStringList args{QStringLiteral("/usr/bin/vexlo")};
    pid_t ownPid = 4242;
    pid_t ppid = 4000;
    std::optional<unsigned> stdinType;
    bool terminal = false;

    QStringList arguments() const override { return args; }
    pid_t pid() const override { return ownPid; }
    pid_t parentPid() const override { return ppid; }
    std::optional<unsigned> stdinFileType() const override { return stdinType; }
    bool stdinIsTerminal() const override { return terminal; }
};

} // namespace vexlo
