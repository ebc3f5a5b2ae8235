// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <xcb/xcb.h>

class QSocketNotifier;

namespace vexlo {

class ProcessTree;

// The keyboard hook of an X11 session, on a connection of its own:
// - passive grabs on the root window in synchronous keyboard mode, each
//   combination also with every combination of CapsLock, NumLock, Mod3 and
//   Mod5 (AltGr); every grabbed press is answered at once, AsyncKeyboard and
//   an ungrab to swallow it, ReplayKeyboard to hand it on to the focused
//   window unchanged;
// - XInput 2.1 raw key events on the root window for the modifier keys, which
//   arrive whatever grabs other programs hold and are never swallowed;
// - the front application from _NET_ACTIVE_WINDOW and the window's
//   _NET_WM_PID, resolved through the identity table when the window manager
//   changes the active window, not per key; without a window manager, from
//   the input focus, read at each grabbed press.
class X11KeyboardHook final : public KeyboardHook {
public:
    using Log = std::function<void(const QString &)>;
    X11KeyboardHook(const ProcessTree &processes, Log log);
    ~X11KeyboardHook() override;

    bool start(Handler handler, std::function<void()> lost) override;
    int grab(const std::vector<KeyCombination> &combinations) override;
    void stop() override;
    std::optional<QString> frontmostApplication() const override { return m_front; }

private:
    bool connectDisplay();
    void disconnectDisplay();
    void readKeyboardMap();
    int applyGrabs();
    void releaseGrabs();
    void refreshFront();
    void processEvents();
    void handle(xcb_generic_event_t *event);
    void rawKey(std::uint8_t keycode, bool down);
    void connectionLost();
    QString describe(std::uint8_t keycode, std::uint16_t modifiers) const;

    const ProcessTree &m_processes;
    Log m_log;
    Handler m_handler;
    std::function<void()> m_lost;

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint8_t m_xinputOpcode = 0;
    std::uint32_t m_activeWindowAtom = 0;
    std::uint32_t m_pidAtom = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;

    std::uint8_t m_minKeycode = 8;
    std::uint8_t m_maxKeycode = 255;
    std::array<bool, 256> m_keyExists{};
    std::array<std::uint64_t, 256> m_modifierFlag{}; // flag bit a modifier keycode sets, 0 for other keys
    std::array<bool, 256> m_down{};
    std::uint16_t m_numLockMask = 0;
    std::uint64_t m_flags = 0;

    std::vector<KeyCombination> m_wanted;
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
    };
    std::vector<Grab> m_grabs;

    std::optional<QString> m_front;
    bool m_frontPublished = false; // by the window manager, in _NET_ACTIVE_WINDOW
};

} // namespace vexlo
