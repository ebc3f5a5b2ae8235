// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace vexlo {

// One keyboard event as the shortcut logic sees it: virtual key codes and
// modifier flag bits (see KeyCodes.h), never X values.
struct KeyboardEvent {
    enum class Kind {
        KeyDown,      // a press of a grabbed key, auto-repeats included
        FlagsChanged, // Shift, Control, Option or Command went down or up
    };
    Kind kind = Kind::KeyDown;
    std::optional<std::int64_t> keyCode; // none for a key outside the table
    std::uint64_t flags = 0;
};

// What the handler decided about a key down. The keyboard stays frozen until
// the hook has answered, so the handler decides only; anything slower
// (logging, posting) goes into `then`, which runs after the answer.
struct KeyVerdict {
    bool swallow = false;
    std::function<void()> then;
};

// A key together with the modifier flags that must be down with it.
struct KeyCombination {
    std::int64_t keyCode = 0;
    std::uint64_t modifiers = 0;
    // After a swallowed press, the release of these modifiers matters (the
    // end of a switch). A hook that sees the modifier keys themselves reports
    // them anyway; one that sees only its shortcuts has to watch for it.
    bool followRelease = false;
    bool operator==(const KeyCombination &) const = default;
    bool sameKeys(const KeyCombination &other) const
    {
        return keyCode == other.keyCode && modifiers == other.modifiers;
    }
};

// The system-wide keyboard hook: key downs of the grabbed combinations,
// which it may swallow, and every change of the modifier keys, which it
// never swallows. All calls and callbacks on the main thread.
class KeyboardHook {
public:
    using Handler = std::function<KeyVerdict(const KeyboardEvent &)>;
    virtual ~KeyboardHook() = default;

    // Connects and starts reporting modifier changes. False when the hook
    // cannot work at all (no display, no raw key events). `lost` runs once
    // when a started hook loses its display for good.
    virtual bool start(Handler handler, std::function<void()> lost) = 0;
    // Replaces the grabbed combinations; each is grabbed with every
    // combination of the modifiers that have no flag (CapsLock, NumLock,
    // AltGr...). Returns how many grabs the display granted (zero: none at all).
    virtual int grab(const std::vector<KeyCombination> &combinations) = 0;
    // Releases every grab and returns once the display has processed it, so
    // another process may grab the same keys right away. Ends the reports.
    virtual void stop() = 0;

    // The process whose window is in front, where the hook knows it and a
    // supported browser is in front; nothing otherwise.
    virtual std::optional<pid_t> frontmostProcess() const { return std::nullopt; }

    // Why start() or the last grab() came to nothing, in the user's words
    // and with what would help; empty when the hook has nothing to add.
    virtual QString unavailableReason() const { return {}; }

    // Bundle identifier of the application in front, by the identity table;
    // nothing for a window of any other program. Cheap: kept up to date as
    // the focus moves, not asked for per call.
    virtual std::optional<QString> frontmostApplication() const = 0;
};

} // namespace vexlo
