// SPDX-License-Identifier: MIT
#pragma once

#include "SwayConnection.h"

#include <QSocketNotifier>
#include "SwayTree.h"
#include "platform/DesktopWindows.h"
#include "platform/wayland/PanelsToPlace.h"

#include <QString>

#include <chrono>
#include <functional>

namespace vexlo {

// The windows of a sway session through its IPC: the front window and the
// frames come from the layout tree, read when a panel is about to be placed;
// our panels float above the browser where sway is told to put them.
class SwayDesktopWindows final : public DesktopWindows {
public:
    using Log = std::function<void(const QString &)>;
    struct Options {
        QString socketPath;
        // Whether a process is one of ours: our own windows are never "the
        // window in front" (the leader's key window has the focus during a
        // switch).
        std::function<bool(pid_t)> isVexloProcess;
        Log log;
        // A compositor that takes longer to answer counts as gone.
        std::chrono::milliseconds ipcTimeout{1000};
    };
    explicit SwayDesktopWindows(Options options);
    ~SwayDesktopWindows() override;

    std::optional<WindowId> activeWindow() const override;
    std::optional<pid_t> processOf(WindowId window) const override;
    QList<WindowId> windowsOf(pid_t pid) const override;
    std::optional<WindowFrame> frameOf(WindowId window) const override;
    void preparePanel(QWidget &panel) const override;
    bool compositing() const override { return true; }
    void showPanel(QWidget &panel, const std::optional<QRect> &geometry, std::function<void()> placed) const override;
    void hidePanel(QWidget &panel) const override;

private:
    const sway::Tree &tree() const;
    bool connect() const;
    void onEvent(const sway::Message &message) const;
    void move(quint64 container, const QRect &geometry) const;

    Options m_options;
    mutable sway::Connection m_commands;
    mutable sway::Connection m_events;
    mutable bool m_failed = false;
    mutable bool m_rulesSet = false;
    mutable sway::Tree m_tree;
    mutable std::chrono::steady_clock::time_point m_treeTime;
    mutable PanelsToPlace m_panels{[this](quint64 container, const QRect &geometry) { move(container, geometry); }};
};

namespace sway {
// What makes our windows float above the browser without borders, and keeps
// the panels from taking the focus when they map. Sent once per process;
// sway keeps such rules until its configuration is reloaded.
QString windowRules();
}

} // namespace vexlo
