// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>

namespace vexlo {

// Shortcuts are stored, sent and labelled with the key codes of the ANSI
// layout positions (Tab 48, C 8, ...). On X the same positions are the
// evdev keycodes plus 8, so the mapping is fixed and independent of the
// active keyboard layout.
std::optional<std::int64_t> virtualKeyFromX(std::uint8_t xKeycode);
std::optional<std::uint8_t> xKeycodeFromVirtualKey(std::int64_t virtualKey);

// Modifier flag bits as stored in shortcuts.json.
inline constexpr std::uint64_t shiftFlag = 0x20000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t commandFlag = 0x100000;

// X core modifier state <-> flag bits: Shift, Control, Mod1 (Alt) = Option,
// Mod4 (Super) = Command. Lock, NumLock (Mod2) and the other mod bits have
// no flag and are dropped; flag bits outside the four have no X modifier.
std::uint64_t flagsFromXModifiers(std::uint16_t xState);
std::uint16_t xModifiersFromFlags(std::uint64_t flags);

} // namespace vexlo
