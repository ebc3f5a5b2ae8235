// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"
#include "platform/Scheduler.h"
#include "platform/wayland/ShortcutRelay.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexlo {

class ModifierWatch;
class ProcessTree;
class Scheduler;
class Watchdog;

namespace kde {
class KdeBus;
class KWinScript;
}

// The keyboard hook of a KDE Plasma session:
// - the window in front from our KWin script's reports, resolved through
//   the identity table; our own windows do not count as a change of front;
// - the shortcuts as actions of a KGlobalAccel component of our own,
//   active only while a supported browser has the focus, so that every
//   other application still gets its Control+Tab; an action's press is the
//   key press;
// - the release of the switch modifier through a watch that takes the
//   keyboard a moment after the first press of a switch (KGlobalAccel tells
//   no modifier's release);
// - leaving unregisters our actions; when we are gone without leaving (a
//   crash, SIGKILL), the watchdog unregisters them at once, and what a
//   leader without one left is unregistered by its successor on start.
// A key that already is someone else's global shortcut (KWin's, another
// application's, the user's) is left to it, and the log says so. Shortcuts
// that KGlobalAccel lost (it started afresh, someone removed them) are
// registered again.
class KdeKeyboardHook final : public KeyboardHook {
public:
    using Log = std::function<void(const QString &)>;
    struct Options {
        std::shared_ptr<kde::KdeBus> bus;
        std::shared_ptr<kde::KWinScript> script;
        const ProcessTree &processes;
        Scheduler &scheduler;
        // Makes the watch that sees Control go up during a switch.
        std::function<std::unique_ptr<ModifierWatch>(std::function<void(std::uint64_t)>)> makeModifierWatch;
        Log log;
        // Unregisters our actions once we are gone; none: the successor does.
        std::shared_ptr<Watchdog> watchdog = nullptr;
    };
    explicit KdeKeyboardHook(Options options);

    // How often the leader makes sure KGlobalAccel still has its shortcuts.
    static constexpr double checkInterval = 5.0;
    ~KdeKeyboardHook() override;

    bool start(Handler handler, std::function<void()> lost) override;
    int grab(const std::vector<KeyCombination> &combinations) override;
    void stop() override;
    std::optional<QString> frontmostApplication() const override { return m_front; }
    std::optional<pid_t> frontmostProcess() const override { return m_frontProcess; }
    QString unavailableReason() const override { return m_unavailable; }

    // For each of `combinations` that is someone else's global shortcut
    // already, the sentence that says whose.
    static QStringList takenByOthers(kde::KdeBus &bus, const std::vector<KeyCombination> &combinations);

private:
    struct Wanted {
        KeyCombination combination;
        int qtKey = 0;
        bool active = false;
        bool refused = false; // KGlobalAccel would not grant the key: said once
    };
    void frontChanged();
    void apply();
    void pressed(const QString &action);
    void unregisterAll();
    void undoWhenGone();
    void checkShortcuts();
    void registerAgain(const QString &why);

    Options m_options;
    ShortcutRelay m_relay;
    std::vector<Wanted> m_wanted;
    std::optional<QString> m_front;
    std::optional<pid_t> m_frontProcess;
    QString m_unavailable;
    bool m_started = false;
    bool m_watchingService = false;
    JobHandle m_check;
};

} // namespace vexlo
