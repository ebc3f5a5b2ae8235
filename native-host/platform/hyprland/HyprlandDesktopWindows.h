// SPDX-License-Identifier: MIT
#pragma once

#include "HyprlandCommands.h"
#include "HyprlandIpc.h"
#include "HyprlandReplies.h"
#include "platform/DesktopWindows.h"
#include "platform/wayland/PanelsToPlace.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vexlo {

class Watchdog;

// The windows of a Hyprland session through its IPC: the front window and
// the frames come from the list of clients, read when a panel is about to be
// placed; our panels float above the browser, without border or focus, by
// window rules, and are moved to their place once they map. The rules are
// sent once for each configuration Hyprland loads, and taken away by the
// watchdog once this process is gone.
class HyprlandDesktopWindows final : public DesktopWindows {
public:
    using Log = std::function<void(const QString &)>;
    struct Options {
        hypr::Sockets sockets;
        // Whether a process is one of ours: our own windows are never "the
        // window in front".
        std::function<bool(pid_t)> isVexloProcess;
        Log log;
        std::chrono::milliseconds ipcTimeout{1000};
        // Takes our window rules away once we are gone; none: they stay
        // until Hyprland's configuration reloads.
        std::shared_ptr<Watchdog> watchdog = nullptr;
    };
    explicit HyprlandDesktopWindows(Options options);
    ~HyprlandDesktopWindows() override;

    std::optional<WindowId> activeWindow() const override;
    std::optional<pid_t> processOf(WindowId window) const override;
    QList<WindowId> windowsOf(pid_t pid) const override;
    std::optional<WindowFrame> frameOf(WindowId window) const override;
    void preparePanel(QWidget &) const override {}
    bool compositing() const override { return true; }
    void showPanel(QWidget &panel, const std::optional<QRect> &geometry, std::function<void()> placed) const override;
    void hidePanel(QWidget &panel) const override;

private:
    const std::vector<hypr::Client> &clients() const;
    const hypr::Client *find(WindowId id) const;
    WindowId idOf(quint64 address) const;
    bool connect() const;
    bool run(const QStringList &commands, const QString &what) const;
    void setRules() const;
    void onEvent(const hypr::Event &event) const;
    void move(quint64 address, const QRect &geometry) const;

    Options m_options;
    mutable std::optional<hypr::Flavour> m_flavour;
    mutable bool m_failed = false;
    mutable bool m_rulesSent = false;
    mutable hypr::EventStream m_events;
    mutable std::vector<hypr::Client> m_clients;
    mutable std::chrono::steady_clock::time_point m_clientsTime;
    // Window ids are 32 bits; Hyprland's addresses are pointers.
    mutable QHash<quint64, WindowId> m_ids;
    mutable WindowId m_nextId = 1;
    mutable PanelsToPlace m_panels{[this](quint64 address, const QRect &geometry) { move(address, geometry); }};
};

} // namespace vexlo
