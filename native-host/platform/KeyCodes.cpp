// SPDX-License-Identifier: MIT
#include "KeyCodes.h"

#include <array>
#include <utility>

namespace vexlo {

namespace {

// (virtual key, X keycode)
constexpr std::array<std::pair<std::int64_t, std::uint8_t>, 68> keyTable{{
    {0, 38},   {1, 39},   {2, 40},   {3, 41},   {4, 43},   {5, 42},   {6, 52},   {7, 53},
    {8, 54},   {9, 55},   {11, 56},  {12, 24},  {13, 25},  {14, 26},  {15, 27},  {16, 29},
    {17, 28},  {18, 10},  {19, 11},  {20, 12},  {21, 13},  {22, 15},  {23, 14},  {24, 21},
    {25, 18},  {26, 16},  {27, 20},  {28, 17},  {29, 19},  {30, 35},  {31, 32},  {32, 30},
    {33, 34},  {34, 31},  {35, 33},  {36, 36},  {37, 46},  {38, 44},  {39, 48},  {40, 45},
    {41, 47},  {42, 51},  {43, 59},  {44, 61},  {45, 57},  {46, 58},  {47, 60},  {48, 23},
    {49, 65},  {50, 49},  {51, 22},  {53, 9},   {96, 71},  {97, 72},  {98, 73},  {99, 69},
    {100, 74}, {101, 75}, {103, 95}, {109, 76}, {111, 96}, {118, 70}, {120, 68}, {122, 67},
    {123, 113}, {124, 114}, {125, 116}, {126, 111},
}};

// The bit positions are those of the X core state field, so they can't be renumbered. Bits 1
// (Lock) and 4 (Mod2) have no constant here, which is why both conversions ignore them.
constexpr std::uint16_t xShift = 1 << 0;
constexpr std::uint16_t xControl = 1 << 2;
constexpr std::uint16_t xMod1 = 1 << 3;
constexpr std::uint16_t xMod4 = 1 << 6;

} // namespace

// Scans the table by its second column: keycode 23 gives 48, while 37, which no row holds, gives
// nothing. Virtual key 0 is a real entry (keycode 38), so callers must test the optional itself
// and not its value for zero.
std::optional<std::int64_t> virtualKeyFromX(std::uint8_t xKeycode)
{
    for (const auto &[virtualKey, x] : keyTable) {
        if (x == xKeycode)
            return virtualKey;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> xKeycodeFromVirtualKey(std::int64_t virtualKey)
{
    for (const auto &[v, xKeycode] : keyTable) {
        if (v == virtualKey)
            return xKeycode;
    }
    return std::nullopt;
}

// Each bit is translated on its own, so combinations add up: 0x41 (Shift and Mod4) becomes
// 0x120000, and 0x43, with Lock also on, gives the same.
std::uint64_t flagsFromXModifiers(std::uint16_t xState)
{
    std::uint64_t flags = 0;
    if (xState & xShift)
        flags |= shiftFlag;
    if (xState & xControl)
        flags |= controlFlag;
    if (xState & xMod1)
        flags |= optionFlag;
    if (xState & xMod4)
        flags |= commandFlag;
    return flags;
}

// 0x120000 becomes 0x41 again, but a state that held Lock does not get it back.
std::uint16_t xModifiersFromFlags(std::uint64_t flags)
{
    std::uint16_t state = 0;
    if (flags & shiftFlag)
        state |= xShift;
    if (flags & controlFlag)
        state |= xControl;
    if (flags & optionFlag)
        state |= xMod1;
    if (flags & commandFlag)
        state |= xMod4;
    return state;
}

} // namespace vexlo
