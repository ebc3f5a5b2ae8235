// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/ProcessTree.h"

#include <map>

namespace vexlo {

// A process table written by the test. A pid it does not list behaves
// like a process that has gone away.
class FakeProcessTree final : public ProcessTree {
public:
    struct Entry {
        std::optional<QString> executable;
        std::optional<pid_t> parent; // nothing: the record cannot be read
    };

    pid_t parentOfSelf = 200;
    std::map<pid_t, Entry> processes;

    void add(pid_t pid, pid_t parent, std::optional<QString> executable = {}) { processes[pid] = {std::move(executable), parent}; }

    pid_t ownParent() const override { return parentOfSelf; }
    std::optional<pid_t> parentOf(pid_t pid) const override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::optional<pid_t>(0) : it->second.parent;
    }
    std::optional<QString> executableOf(pid_t pid) const override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.executable;
    }
};

} // namespace vexlo
