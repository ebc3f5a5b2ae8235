// SPDX-License-Identifier: MIT
#pragma once

#include "SwayConnection.h"

#include <QSocketNotifier>
#include "SwayConfig.h"
#include "SwayTree.h"
#include "platform/KeyboardHook.h"
#include "platform/Scheduler.h"
#include "platform/wayland/ShortcutRelay.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexlo {

class ModifierWatch;
class ProcessTree;
class Scheduler;
class Watchdog;

// The keyboard hook of a sway session, through sway's IPC:
// - the window in front from "window" events (focus), resolved through the
//   identity table; our own windows do not count as a change of front;
// - the shortcuts bound at run time with bindcode, only while a supported
//   browser has the focus, so that every other application still gets its
//   Control+Tab; a binding's event is the key press;
// - the release of the switch modifier through a window of ours that takes
//   the focus from the first press of a switch to its end (sway's release
//   bindings do not fire once another key came between);
// - what it bound is undone by the watchdog as soon as we are gone, however
//   we went, and is written down besides, so that a successor removes what
//   a leader without a watchdog left.
// The user's own configuration is never changed: a shortcut it binds
// already is left to it (and said so in the log).
class BindingsRecord;

class SwayKeyboardHook final : public KeyboardHook {
public:
    using Log = std::function<void(const QString &)>;
    struct Options {
        QString socketPath;     // $SWAYSOCK
        QString bindingsRecord; // where the bound keys are written down
        const ProcessTree &processes;
        Scheduler &scheduler;
        // Makes the watch that sees Control go up during a switch.
        std::function<std::unique_ptr<ModifierWatch>(std::function<void(std::uint64_t)>)> makeModifierWatch;
        // Whether a process is one of ours (its windows never count as the front).
        std::function<bool(pid_t)> isVexloProcess;
        Log log;
        // A compositor that takes longer to answer counts as gone.
        std::chrono::milliseconds ipcTimeout{1000};
        // Where the compositor (by its process id) read its configuration.
        std::function<sway::ConfigOrigin(pid_t)> configOrigin = sway::configOrigin;
        // Unbinds what we bound once we are gone; none: only the record does.
        std::shared_ptr<Watchdog> watchdog = nullptr;
    };
    explicit SwayKeyboardHook(Options options);

    ~SwayKeyboardHook() override;

    bool start(Handler handler, std::function<void()> lost) override;
    int grab(const std::vector<KeyCombination> &combinations) override;
    void stop() override;
    std::optional<QString> frontmostApplication() const override { return m_front; }
    std::optional<pid_t> frontmostProcess() const override { return m_frontProcess; }
    QString unavailableReason() const override { return m_unavailable; }

    // The combinations among `combinations` that the user's configuration
    // binds, asked of the sway at `socketPath`.
    static std::vector<KeyCombination> usersOwn(const QString &socketPath, const std::vector<KeyCombination> &combinations,
                                                const std::function<sway::ConfigOrigin(pid_t)> &origin,
                                                const std::function<void(const QString &)> &log);

private:
    void onEvent(const sway::Message &message);
    void onLost(const QString &reason);
    void focusChanged(const sway::Window &window);
    void binding(const KeyCombination &combination);
    void applyBindings();
    void bind();
    void unbind();
    void unbindLeftovers();
    void recordBound();

    Options m_options;
    std::unique_ptr<BindingsRecord> m_record;
    std::function<void()> m_lost;
    sway::Connection m_commands;
    sway::Connection m_events;
    ShortcutRelay m_relay;

    std::vector<KeyCombination> m_wanted;   // what grab() asked for, minus the user's own bindings
    QStringList m_bound;                    // binding keys now bound
    std::optional<QString> m_front;
    std::optional<pid_t> m_frontProcess;
    QString m_unavailable;
    bool m_started = false;
};

} // namespace vexlo
