// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyCodes.h"
#include "platform/KeyboardHook.h"

#include <set>

namespace vexlo {

// A keyboard and a front window driven by the test. Keys reach the handler
// only while their combination is grabbed, as on a display; modifier
// changes always do.
class FakeKeyboardHook final : public KeyboardHook {
public:
    bool start(Handler handler, std::function<void()> lost) override
    {
        ++starts;
        if (!available)
            return false;
        m_handler = std::move(handler);
        m_lost = std::move(lost);
        running = true;
        return true;
    }
    int grab(const std::vector<KeyCombination> &combinations) override
    {
        ++grabCalls;
        grabbed.clear();
        for (const KeyCombination &combination : combinations) {
            if (!taken.contains({combination.keyCode, combination.modifiers}))
                grabbed.insert({combination.keyCode, combination.modifiers});
        }
        return int(grabbed.size());
    }
    void stop() override
    {
        grabbed.clear();
        running = false;
        ++stops;
    }
    std::optional<QString> frontmostApplication() const override { return front; }
    QString unavailableReason() const override { return reason; }
    std::optional<pid_t> frontmostProcess() const override { return frontProcess; }

    // Modifier keys: the new flags after a press or release.
    void flags(std::uint64_t now)
    {
        m_flags = now;
        if (running)
            deliver({KeyboardEvent::Kind::FlagsChanged, std::nullopt, now});
    }
    // A key down with the modifiers now held. Returns whether it was
    // swallowed; a key nobody grabbed reaches the application.
    bool press(std::int64_t keyCode)
    {
        if (!running || !grabbed.contains({keyCode, m_flags & 0x1E0000}))
            return false;
        return deliver({KeyboardEvent::Kind::KeyDown, keyCode, m_flags});
    }
    void loseDisplay()
    {
        running = false;
        grabbed.clear();
        if (m_lost)
            m_lost();
    }

    bool available = true;
    QString reason; // what the desktop says when nothing could be grabbed
    std::optional<pid_t> frontProcess;
    bool running = false;
    std::optional<QString> front;
    std::set<std::pair<std::int64_t, std::uint64_t>> taken;   // grabbed by another program
    std::set<std::pair<std::int64_t, std::uint64_t>> grabbed;
    int starts = 0;
    int stops = 0;
    int grabCalls = 0;

private:
    bool deliver(const KeyboardEvent &event)
    {
        KeyVerdict verdict = m_handler(event);
        if (verdict.then)
            verdict.then();
        return verdict.swallow;
    }

    Handler m_handler;
    std::function<void()> m_lost;
    std::uint64_t m_flags = 0;
};

} // namespace vexlo
