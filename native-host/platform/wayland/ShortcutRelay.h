// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"
#include "platform/Scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vexlo {

class ModifierWatch;

// For hooks whose compositor reports a shortcut as a whole (a binding that
// fired) rather than key by key: turns each firing into the modifier change
// and key press the shortcut logic expects, and sees the end of a switch
// through a modifier watch that takes the keyboard a moment after the first
// press of a shortcut that follows its release.
class ShortcutRelay {
public:
    ShortcutRelay(Scheduler &scheduler, std::function<std::unique_ptr<ModifierWatch>(std::function<void(std::uint64_t)>)> makeWatch);
    ~ShortcutRelay();

    // How long after the first press of a switch the watch takes the
    // keyboard. The browser's window may stop being the active one then, and
    // the extension acts on a switch only while its browser is in front: it
    // has checked by this time (a few milliseconds after the key, on a calm
    // machine). A release before that is seen when the watch has the
    // keyboard, since it reads the modifiers held at that moment.
    static constexpr double keyboardHandoverDelay = 0.06;

    void start(KeyboardHook::Handler handler);
    // Ends reports and any watch; the flags start from nothing again.
    void stop();
    // A bound combination fired: its modifiers are down now.
    void fired(const KeyCombination &combination);

private:
    void modifiersChanged(std::uint64_t flags);
    void report(const KeyboardEvent &event);
    void cancelHandover();

    Scheduler &m_scheduler;
    std::function<std::unique_ptr<ModifierWatch>(std::function<void(std::uint64_t)>)> m_makeWatch;
    KeyboardHook::Handler m_handler;
    std::unique_ptr<ModifierWatch> m_watch;
    JobHandle m_handover;
    std::uint64_t m_flags = 0; // modifiers as last reported
    bool m_started = false;
};

} // namespace vexlo
