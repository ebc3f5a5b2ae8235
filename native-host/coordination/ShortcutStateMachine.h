// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexlo {

// The switch state between two events.
struct SwitchState {
    bool switchModifierIsPressed = false;
    bool switchInProgress = false;
    std::int64_t tabPressCount = 0;

    bool operator==(const SwitchState &) const = default;
};

// The two shortcuts as the hook matches them.
struct ActiveShortcuts {
    std::int64_t tabSwitchKeyCode = 48;
    std::uint64_t tabSwitchModifiers = 0x40000;
    std::int64_t copyUrlKeyCode = 8;
    std::uint64_t copyUrlModifiers = 0x120000;

    bool operator==(const ActiveShortcuts &) const = default;
};

// Control, Option and Command: Shift picks the direction of a switch.
inline constexpr std::uint64_t switchMask = 0x1C0000;
// Shift, Control, Option and Command.
inline constexpr std::uint64_t copyMask = 0x1E0000;

enum class Direction { Next, Prev };
const char *directionName(Direction direction);

// What one event asks for, in the order it is to be done.
struct TapAction {
    enum Kind {
        PostCtrlTab,     // announced with "Broadcasting tab switch: ..."
        CancelShowUI,
        ScheduleShowUI,
        PostCtrlRelease,
        PostCopyUrl,     // announced with "Copy URL shortcut detected"
    };
    Kind kind = PostCtrlTab;
    Direction direction = Direction::Next; // PostCtrlTab only
    bool showUI = false;                   // PostCtrlTab only

    bool operator==(const TapAction &) const = default;
};

struct TapStep {
    SwitchState state;
    bool swallow = false;
    std::array<TapAction, 3> actions{};
    std::size_t actionCount = 0;

    void add(TapAction action) { actions[actionCount++] = action; }
};

// One event through the switch state machine. `browserInFront`: a supported
// browser is the frontmost application; without one nothing changes and
// nothing is swallowed.
TapStep stepSwitch(const SwitchState &state, const KeyboardEvent &event, bool browserInFront,
                   const ActiveShortcuts &shortcuts);

// The key combinations the hook has to catch for these shortcuts: the switch
// key with and without Shift, and the copy key with exactly its modifiers.
std::vector<KeyCombination> combinationsToGrab(const ActiveShortcuts &shortcuts);

} // namespace vexlo
