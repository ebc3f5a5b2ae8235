// SPDX-License-Identifier: MIT
// The fixed translation between X keycodes/modifiers and stored shortcuts.
#include "platform/KeyCodes.h"

#include <gtest/gtest.h>

#include <set>

using namespace vexlo;

TEST(KeyCodes, EveryLabelledKeyHasOneXKeycodeAndBack)
{
    // Four rows of 17 keys, the 68 counted below: a key added here changes that count too. The
    // gaps at 10 and 52 are intended, and both are checked as unlabelled further down.
    const std::int64_t labelled[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13,  14,  15,  16,  17,
                                     18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,
                                     35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,  48,  49,  50,  51,
                                     53, 96, 97, 98, 99, 100, 101, 103, 109, 111, 118, 120, 122, 123, 124, 125, 126};
    std::set<std::uint8_t> seen;
    for (const std::int64_t key : labelled) {
        const auto x = xKeycodeFromVirtualKey(key);
        // Stops the test on a key without a keycode, because the next lines dereference the
        // optional.
        ASSERT_TRUE(x) << key;
        EXPECT_TRUE(seen.insert(*x).second) << "X keycode used twice: " << int(*x);
        EXPECT_EQ(virtualKeyFromX(*x), key);
    }
    EXPECT_EQ(seen.size(), 68u);
    for (const std::int64_t unlabelled : {10, 52, 54, 76, 127, -1})
        EXPECT_FALSE(xKeycodeFromVirtualKey(unlabelled)) << unlabelled;
    // This 37 is an X keycode. The 37 in the list above is a virtual key, a separate numbering, so
    // the two do not contradict each other.
    EXPECT_FALSE(virtualKeyFromX(37)) << "Control_L is a modifier, not a key";
}

TEST(KeyCodes, PositionsOfTheStandardPcKeyboard)
{
    // evdev code + 8, as an X server with the evdev/libinput driver reports them.
    const std::pair<std::int64_t, std::uint8_t> rows[] = {
        {48, 23} /* Tab */, {8, 54} /* C */, {0, 38} /* A */, {12, 24} /* Q */, {36, 36} /* Return */,
        {49, 65} /* space */, {53, 9} /* Escape */, {50, 49} /* grave */, {122, 67} /* F1 */, {111, 96} /* F12 */,
        {123, 113} /* Left */, {126, 111} /* Up */, {42, 51} /* backslash */, {18, 10} /* 1 */, {29, 19} /* 0 */,
    };
    // The round trip above would still pass if two keys had swapped their keycodes; these fixed
    // pairs would not. One direction is enough here, since every key in these rows is also in the
    // labelled list, where the way back is checked.
    for (const auto &[key, x] : rows)
        EXPECT_EQ(xKeycodeFromVirtualKey(key), x) << key;
}

TEST(KeyCodes, ModifierMasks)
{
    struct Row {
        const char *name;
        std::uint16_t x;
        std::uint64_t flags;
    } rows[] = {
        {"none", 0, 0},
        {"shift", 0x01, 0x20000},
        {"control", 0x04, 0x40000},
        {"mod1 is option", 0x08, 0x80000},
        {"mod4 is command", 0x40, 0x100000},
        {"control shift", 0x05, 0x60000},
        {"all four", 0x4D, 0x1E0000},
    };
    // Each row is checked both ways, so the masks must combine bit by bit: 0x4D is 0x01 + 0x04 +
    // 0x08 + 0x40, and 0x1E0000 is the sum of the four single flags.
    for (const Row &row : rows) {
        EXPECT_EQ(flagsFromXModifiers(row.x), row.flags) << row.name;
        EXPECT_EQ(xModifiersFromFlags(row.flags), row.x) << row.name;
    }
    // Lock, NumLock (Mod2), Mod3, Mod5 and button bits carry no flag.
    EXPECT_EQ(flagsFromXModifiers(0x02 | 0x10 | 0x20 | 0x80 | 0x100 | 0x04), 0x40000u);
    // The way back drops unknown bits as well: 0x40101 holds the control flag and two others, and
    // gives 0x04 alone.
    EXPECT_EQ(xModifiersFromFlags(0x40000 | 0x100 | 0x1), 0x04);
}
