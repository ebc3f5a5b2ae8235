// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vexlo {

class ModifierWatch;

// For hooks whose compositor reports a shortcut as a whole (a binding that
// fired) rather than key by key: turns each firing into the modifier change
// and key press the shortcut logic expects, and sees the end of a switch
// through a modifier watch that takes the keyboard at the first press of a
// shortcut that follows its release.
class ShortcutRelay {
public:
    explicit ShortcutRelay(std::function<std::unique_ptr<ModifierWatch>(std::function<void(std::uint64_t)>)> makeWatch);
    ~ShortcutRelay();

    // The watch takes the keyboard at once: the browser window stops being
    // the focused one then, which the extension allows for (it acts on the
    // window that had the focus when the switch began). A release before the
    // keyboard arrives is seen when it does, since the watch reads the
    // modifiers held at that moment.

    void start(KeyboardHook::Handler handler);
    // Ends reports and any watch; the flags start from nothing again.
    void stop();
    // A bound combination fired: its modifiers are down now.
    void fired(const KeyCombination &combination);

private:
    void modifiersChanged(std::uint64_t flags);
    void report(const KeyboardEvent &event);

    std::function<std::unique_ptr<ModifierWatch>(std::function<void(std::uint64_t)>)> m_makeWatch;
    KeyboardHook::Handler m_handler;
    std::unique_ptr<ModifierWatch> m_watch;
    std::uint64_t m_flags = 0; // modifiers as last reported
    bool m_started = false;
};

} // namespace vexlo
