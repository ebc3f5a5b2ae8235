// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

namespace vexlo {

// One shortcut: a virtual key code (layout position, Tab 48, C 8) and the
// modifier flag bits (Shift 0x20000, Control 0x40000, Option 0x80000 = Alt,
// Command 0x100000 = Super). Bits outside these four are kept but never shown.
struct ShortcutConfig {
    std::int64_t keyCode = 0;
    std::uint64_t modifiers = 0;

    bool operator==(const ShortcutConfig &) const = default;
    // What a person reads: "Ctrl+Tab", "Shift+Super+C".
    QString displayString() const;
};

struct ShortcutsConfiguration {
    ShortcutConfig tabSwitch{48, 0x40000};
    ShortcutConfig copyUrl{8, 0x120000};

    bool operator==(const ShortcutsConfiguration &) const = default;
};

QString keyCodeToString(std::int64_t keyCode);

// shortcuts.json: all four keys required, each shortcut with at least one of
// the four modifiers; anything else rejects the file. `why` (when given) says
// what was wrong.
std::optional<ShortcutsConfiguration> decodeShortcuts(const QByteArray &json, QString *why = nullptr);
QByteArray encodeShortcuts(const ShortcutsConfiguration &shortcuts);

// The active shortcuts of this process, read by the keyboard hook on every
// key event. Each is written whole; the four change together only on the
// main thread.
extern std::atomic<std::int64_t> tabSwitchKeyCode;
extern std::atomic<std::uint64_t> tabSwitchModifiers;
extern std::atomic<std::int64_t> copyUrlKeyCode;
extern std::atomic<std::uint64_t> copyUrlModifiers;

void applyShortcutGlobals(const ShortcutsConfiguration &shortcuts);

} // namespace vexlo
