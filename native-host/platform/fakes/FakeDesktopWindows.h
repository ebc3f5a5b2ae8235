// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopWindows.h"

#include <QHash>

namespace vexlo {

// Windows the test declares: their processes, frames and the active one.
class FakeDesktopWindows final : public DesktopWindows {
public:
    // A window whose frame is empty stays listed with its process; frameOf() then gives the same
    // answer as for an id that is not listed.
    struct Window {
        pid_t pid = 0;
        std::optional<WindowFrame> frame;
    };

    std::optional<WindowId> active;
    // Kept as a list of pairs because windowsOf() returns ids in this order. If an id is entered
    // twice, processOf() and frameOf() answer from the first entry.
    QList<std::pair<WindowId, Window>> windows;  // the window manager's order

    // The id is not looked up in the list, so a test can make a window active that has no process
    // and no frame.
    std::optional<WindowId> activeWindow() const override { return active; }
    std::optional<pid_t> processOf(WindowId id) const override
    {
        for (const auto &[windowId, window] : windows) {
            if (windowId == id)
                return window.pid;
        }
        return std::nullopt;
    }
    QList<WindowId> windowsOf(pid_t pid) const override
    {
        QList<WindowId> result;
        for (const auto &[windowId, window] : windows) {
            if (window.pid == pid)
                result << windowId;
        }
        return result;
    }
    std::optional<WindowFrame> frameOf(WindowId id) const override
    {
        for (const auto &[windowId, window] : windows) {
            if (windowId == id)
                return window.frame;
        }
        return std::nullopt;
    }
    void preparePanel(QWidget &) const override {}
    bool compositing() const override { return false; }
};

} // namespace vexlo
