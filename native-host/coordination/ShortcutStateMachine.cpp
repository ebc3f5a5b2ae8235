// SPDX-License-Identifier: MIT
#include "ShortcutStateMachine.h"

#include "platform/KeyCodes.h"

namespace vexlo {

// Matches keyboard events against the two shortcuts without side effects: stepSwitch() takes the
// last state and one event, and returns the next state, whether to swallow the event, and the
// actions to carry out in order. Key presses start or advance a switch, and a modifier change ends
// it once the required ones are no longer all held. The caller must pass each returned state into
// the next call. combinationsToGrab() derives the keys to catch from the same shortcuts.
const char *directionName(Direction direction)
{
    return direction == Direction::Prev ? "cycle_prev" : "cycle_next";
}

namespace {

bool switchModifiersHeld(std::uint64_t flags, const ActiveShortcuts &shortcuts)
{
    // Without the zero test, a shortcut with no modifiers would count as held forever and its
    // switch would never end.
    const std::uint64_t required = shortcuts.tabSwitchModifiers & switchMask;
    return required != 0 && (flags & required) == required;
}

void keyDown(TapStep &step, const KeyboardEvent &event, const ActiveShortcuts &shortcuts)
{
    SwitchState &state = step.state;
    if (!event.keyCode)
        return;
    // The match is exact within switchMask, so an extra modifier from it prevents a switch. Shift
    // lies outside the mask and only sets the direction.
    if (*event.keyCode == shortcuts.tabSwitchKeyCode
        && (event.flags & switchMask) == (shortcuts.tabSwitchModifiers & switchMask)) {
        if (!state.switchInProgress) {
            state.switchInProgress = true;
            state.tabPressCount = 0;
        }
        state.switchModifierIsPressed = true;
        ++state.tabPressCount;
        const Direction direction = (event.flags & shiftFlag) ? Direction::Prev : Direction::Next;
        // The first press switches without the UI and starts the show delay; a second press
        // cancels the delay and asks for the UI at once. Three actions fill TapStep::actions, and
        // add() checks no bound.
        if (state.tabPressCount == 1) {
            step.add({TapAction::PostCtrlTab, direction, false});
            step.add({TapAction::CancelShowUI});
            step.add({TapAction::ScheduleShowUI});
        } else {
            step.add({TapAction::CancelShowUI});
            step.add({TapAction::PostCtrlTab, direction, true});
        }
        step.swallow = true;
        return;
    }
    // XOR leaves the bits that differ: 0x160000 against 0x120000 leaves 0x40000, so no match.
    if (*event.keyCode == shortcuts.copyUrlKeyCode && ((event.flags ^ shortcuts.copyUrlModifiers) & copyMask) == 0) {
        step.add({TapAction::PostCopyUrl});
        step.swallow = true;
    }
}

void flagsChanged(TapStep &step, const KeyboardEvent &event, const ActiveShortcuts &shortcuts)
{
    SwitchState &state = step.state;
    const bool held = switchModifiersHeld(event.flags, shortcuts);
    if (state.switchModifierIsPressed && !held && state.switchInProgress) {
        step.add({TapAction::CancelShowUI});
        step.add({TapAction::PostCtrlRelease});
        state.switchInProgress = false;
        state.tabPressCount = 0;
    }
    // Modifiers pressed and let go without the switch key change only this field; no release is
    // posted.
    state.switchModifierIsPressed = held;
}

} // namespace

TapStep stepSwitch(const SwitchState &state, const KeyboardEvent &event, bool browserInFront,
                   const ActiveShortcuts &shortcuts)
{
    TapStep step;
    step.state = state;
    if (!browserInFront)
        return step;
    switch (event.kind) {
    case KeyboardEvent::Kind::KeyDown:
        keyDown(step, event, shortcuts);
        break;
    case KeyboardEvent::Kind::FlagsChanged:
        flagsChanged(step, event, shortcuts);
        break;
    }
    return step;
}

std::vector<KeyCombination> combinationsToGrab(const ActiveShortcuts &shortcuts)
{
    // Masked as in keyDown(), so the combinations grabbed are the ones it matches.
    const std::uint64_t switchModifiers = shortcuts.tabSwitchModifiers & switchMask;
    std::vector<KeyCombination> combinations{
        {shortcuts.tabSwitchKeyCode, switchModifiers, true},
        {shortcuts.tabSwitchKeyCode, switchModifiers | shiftFlag, true},
    };
    const KeyCombination copy{shortcuts.copyUrlKeyCode, shortcuts.copyUrlModifiers & copyMask};
    // The switch wins when both shortcuts name the same key and modifiers.
    if (!copy.sameKeys(combinations[0]) && !copy.sameKeys(combinations[1]))
        combinations.push_back(copy);
    return combinations;
}

} // namespace vexlo
