// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <mutex>
#include <optional>
#include <sys/types.h>

namespace vexlo {

// The browser this instance serves, and the version of the extension that
// registered. Written by start-up and by the reader thread ("register"),
// read by the main thread and HTTP callbacks: every access takes the lock.
class OwnerBrowser {
public:
    struct Snapshot {
        std::optional<QString> ownerBrowserBundleId;
        std::optional<pid_t> ownerBrowserProcessId;
        std::optional<QString> connectedExtensionVersion;
    };

    Snapshot snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    std::optional<QString> ownerBrowserBundleId() const
    {
        std::lock_guard lock(m_mutex);
        return m_state.ownerBrowserBundleId;
    }
    // Runs `change` on the state under the lock, for read-modify-write steps.
    template<typename F>
    auto update(F &&change)
    {
        std::lock_guard lock(m_mutex);
        return change(m_state);
    }

    // The process's owner.
    static OwnerBrowser &shared();

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

} // namespace vexlo
