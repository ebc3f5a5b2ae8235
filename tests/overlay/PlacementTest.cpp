// SPDX-License-Identifier: MIT
#include "overlay/Placement.h"
#include "support/QtPrinters.h"

#include <QRectF>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

// One laptop screen of 1512 by 982 whose visible part loses 25 at the top
// and 60 at the bottom.
ScreenLayout laptop()
{
    // The rectangles are all screens, the main screen and its visible part, with y counted up from
    // the bottom. The visible part therefore starts at 60 and ends at 60 + 897 = 957, 25 short of
    // 982. The desktop's bottom stays unset, so conversions fall back on the main screen's height.
    return {{{0, 0, 1512, 982}}, ScreenRect{0, 0, 1512, 982}, ScreenRect{0, 60, 1512, 897}};
}

// The text has just enough digits to read back as the same double. A whole number gains ".0", but
// one already written with an exponent, such as 1e+21, does not.
TEST(Placement, LogNumbersAreShortestRoundTripWithPointZeroOnIntegers)
{
    struct Row {
        double value;
        const char *text;
    } rows[] = {{800, "800.0"}, {0, "0.0"}, {-12, "-12.0"}, {0.1, "0.1"},
                {425.5, "425.5"}, {1.0 / 3, "0.3333333333333333"}, {178, "178.0"}, {1e21, "1e+21"}};
    for (const Row &row : rows)
        EXPECT_EQ(logNumber(row.value), QString::fromLatin1(row.text)) << row.text;
    EXPECT_EQ(logRect({0, 25, 800, 600}), "(0.0, 25.0, 800.0, 600.0)");
}

// Two screens side by side: the primary one, 1024 by 600, on the left, and
// a taller one, 1280 by 1024, right of it. The virtual desktop is 1024 high.
ScreenLayout shortPrimaryBesideTallScreen()
{
    // Both screens are aligned at their tops. Counted from the bottom of the desktop, the short
    // one therefore starts at 1024 - 600 = 424.
    ScreenLayout layout{{{0, 424, 1024, 600}, {1024, 0, 1280, 1024}}, ScreenRect{0, 424, 1024, 600},
                        ScreenRect{0, 424, 1024, 600}};
    // This is the height that y is flipped against. Using the primary screen's 600 instead would
    // put every converted window 424 too low.
    layout.desktopBottom = 1024;
    return layout;
}

// The primary screen below another, wider one.
ScreenLayout primaryBelowAnother()
{
    // The upper screen starts where the primary one ends, at 982, and reaches 982 + 1080 = 2062.
    // Counted from the top, the primary screen covers 1080 to 2062.
    ScreenLayout layout{{{0, 0, 1512, 982}, {0, 982, 1920, 1080}}, ScreenRect{0, 0, 1512, 982},
                        ScreenRect{0, 0, 1512, 957}};
    layout.desktopBottom = 2062;
    return layout;
}

// The converted y is the desktop's bottom minus the reported y and the height: low on the taller
// screen, 1024 - 650 - 300 = 74. The reported y is a window's top edge counted downwards, the
// result its bottom edge counted upwards.
TEST(Placement, WindowFramesConvertAgainstTheWholeDesktop)
{
    ScreenLayout single{{{0, 0, 1512, 982}}, ScreenRect{0, 0, 1512, 982}, ScreenRect{0, 0, 1512, 957}};
    single.desktopBottom = 982;
    // Without a desktop bottom the main screen's height of 982 takes its place, giving the same
    // 142 as the single screen.
    const ScreenLayout legacy{{{0, 0, 1512, 982}}, ScreenRect{0, 0, 1512, 982}, std::nullopt};
    struct Row {
        const char *name;
        // Only a holder for four numbers here: its y counts down from the top, unlike the y in the
        // result.
        ScreenRect reported;
        ScreenLayout screens;
        std::optional<ScreenRect> result;
        const char *log;
    } rows[] = {
        {"one screen", {100, 40, 1200, 800}, single, ScreenRect{100, 142, 1200, 800},
         "Chrome window: pos=(100.0, 40.0) size=(1200.0, 800.0) convertedY=142.0"},
        {"low on a screen taller than the primary", {1100, 650, 800, 300}, shortPrimaryBesideTallScreen(),
         ScreenRect{1100, 74, 800, 300}, "Chrome window: pos=(1100.0, 650.0) size=(800.0, 300.0) convertedY=74.0"},
        {"on the short primary screen", {100, 100, 800, 400}, shortPrimaryBesideTallScreen(),
         ScreenRect{100, 524, 800, 400}, "Chrome window: pos=(100.0, 100.0) size=(800.0, 400.0) convertedY=524.0"},
        {"on a primary screen that is not at the top", {100, 1120, 1200, 800}, primaryBelowAnother(),
         ScreenRect{100, 142, 1200, 800}, "Chrome window: pos=(100.0, 1120.0) size=(1200.0, 800.0) convertedY=142.0"},
        {"on the screen above the primary", {200, 100, 1000, 800}, primaryBelowAnother(),
         ScreenRect{200, 1162, 1000, 800}, "Chrome window: pos=(200.0, 100.0) size=(1000.0, 800.0) convertedY=1162.0"},
        {"no desktop known uses the main screen", {100, 40, 1200, 800}, legacy, ScreenRect{100, 142, 1200, 800},
         "Chrome window: pos=(100.0, 40.0) size=(1200.0, 800.0) convertedY=142.0"},
        {"101 by 101 is accepted", {0, 0, 101, 101}, single, ScreenRect{0, 881, 101, 101},
         "Chrome window: pos=(0.0, 0.0) size=(101.0, 101.0) convertedY=881.0"},
        {"100 wide is too small", {0, 0, 100, 500}, single, std::nullopt, "Window size too small: (100.0, 500.0)"},
        {"80 by 600 is too small", {0, 0, 80, 600}, single, std::nullopt, "Window size too small: (80.0, 600.0)"},
    };
    for (const Row &row : rows) {
        const auto converted =
            convertWindowFrame(row.reported.x, row.reported.y, row.reported.width, row.reported.height, row.screens);
        EXPECT_EQ(converted.value, row.result) << row.name;
        // Exactly one line is logged, whether the window is accepted or refused.
        EXPECT_EQ(converted.log, QStringList{QString::fromLatin1(row.log)}) << row.name;
    }
}

// From the window system's frame to the strip's top-left corner: the strip
// sits centred over the browser, 8 % of its height above its middle, on
// whichever screen the browser is.
TEST(Placement, StripLandsOverTheBrowserOnEveryScreen)
{
    struct Row {
        const char *name;
        ScreenLayout screens;
        QRectF browser;  // top-left coordinates
    } rows[] = {
        {"short primary", shortPrimaryBesideTallScreen(), {100, 100, 800, 400}},
        {"low on the taller screen", shortPrimaryBesideTallScreen(), {1100, 650, 800, 300}},
        {"primary below another", primaryBelowAnother(), {100, 1120, 1200, 800}},
        {"the screen above the primary", primaryBelowAnother(), {200, 100, 1000, 800}},
    };
    for (const Row &row : rows) {
        const QRectF &b = row.browser;
        // The same two steps in order: the reported frame is flipped to count from the bottom,
        // then the strip is placed in those coordinates. The check below flips the strip back, so
        // an error in either direction shows on layouts where the primary screen's height is not
        // the desktop's.
        const auto frame = convertWindowFrame(b.x(), b.y(), b.width(), b.height(), row.screens).value;
        ASSERT_TRUE(frame) << row.name;
        // One tab makes a strip of 252 by 178, the sizes used in the expected corner.
        const auto placed = placeOverlay(1, frame, row.screens).value;
        ASSERT_TRUE(placed) << row.name;
        EXPECT_DOUBLE_EQ(placed->frame.x, b.x() + (b.width() - 252) / 2) << row.name;
        // In the second row this is 650 + (300 - 178) / 2 - 24 = 687. The 8 % is subtracted
        // because y counts down here.
        EXPECT_DOUBLE_EQ(topLeftY(placed->frame, row.screens), b.y() + (b.height() - 178) / 2 - b.height() * 0.08)
            << row.name;
    }
}

// Device pixels become logical ones from the corner of the screen that
// holds the window, the way Qt maps its windows.
TEST(Placement, DevicePixelsBecomeLogicalOnTheWindowsScreen)
{
    ScreenLayout doubled;
    doubled.scales = {{0, 0, 1920, 1080, 2}};
    ScreenLayout mixed;
    // Each entry is a screen's rectangle in device pixels and its scale. On the second screen only
    // the distance from its corner is halved: x 1100 becomes 1024 + 76 / 2 = 1062, and y 650
    // becomes 325. For the window at (2000, 900) the centre, (2400, 1100), is past the screen's
    // edges at 2304 and 1024, so its corner picks the screen.
    mixed.scales = {{0, 0, 1024, 600, 1}, {1024, 0, 1280, 1024, 2}};
    struct Row {
        const char *name;
        ScreenLayout screens;
        TopLeftFrame device;
        TopLeftFrame logical;
    } rows[] = {
        {"one screen at twice the density", doubled, {200, 120, 1000, 800}, {100, 60, 500, 400}},
        {"the second screen scales from its corner", mixed, {1100, 650, 800, 300}, {1062, 325, 400, 150}},
        {"the first screen is not scaled", mixed, {100, 100, 800, 400}, {100, 100, 800, 400}},
        {"centre off screen, corner on the second", mixed, {2000, 900, 800, 400}, {1512, 450, 400, 200}},
        {"on no screen it stays", mixed, {5000, 5000, 400, 300}, {5000, 5000, 400, 300}},
        {"no screens known", ScreenLayout{}, {200, 120, 1000, 800}, {200, 120, 1000, 800}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(logicalFrame(row.device, row.screens), row.logical) << row.name;
}

// The width is 232 for each tab plus 20, so 252, 484 and 716 for one to three tabs. It is held to
// 1200 and to the browser's width less 40, hence 960 in a window 1000 wide. With y counted
// upwards, three tabs land at 50 + (800 - 178) / 2 + 0.08 * 800 = 425. A browser frame that is too
// narrow or far off screen is replaced by the screen's visible part: 60 + 359.5 + 71.76 = 491.26.
TEST(Placement, OverlayIsCentredOnTheBrowserAboveItsMiddle)
{
    struct Row {
        const char *name;
        qsizetype tabs;
        std::optional<ScreenRect> browser;
        // For the negative origin the sums give x = -758 and y = -325, and each is raised to 0 on
        // its own.
        ScreenRect panel;
        const char *firstLine;
    } rows[] = {
        {"one tab", 1, ScreenRect{0, 0, 1512, 900}, {630, 433, 252, 178},
         "Using browser window frame: (0.0, 0.0, 1512.0, 900.0)"},
        {"three tabs", 3, ScreenRect{100, 50, 1000, 800}, {242, 425, 716, 178},
         "Using browser window frame: (100.0, 50.0, 1000.0, 800.0)"},
        {"ten tabs, wide window", 10, ScreenRect{0, 0, 1512, 900}, {156, 433, 1200, 178},
         "Using browser window frame: (0.0, 0.0, 1512.0, 900.0)"},
        {"ten tabs, 1000 wide", 10, ScreenRect{0, 0, 1000, 900}, {20, 433, 960, 178},
         "Using browser window frame: (0.0, 0.0, 1000.0, 900.0)"},
        {"negative origin clamps to 0", 3, ScreenRect{-900, -700, 1000, 800}, {0, 0, 716, 178},
         "Using browser window frame: (-900.0, -700.0, 1000.0, 800.0)"},
        {"200 wide falls back", 1, ScreenRect{100, 100, 200, 900}, {630, 491.26, 252, 178},
         "Falling back to screen frame: (0.0, 60.0, 1512.0, 897.0)"},
        {"far off screen falls back", 1, ScreenRect{-20000, 0, 1000, 900}, {630, 491.26, 252, 178},
         "Falling back to screen frame: (0.0, 60.0, 1512.0, 897.0)"},
        {"no browser falls back", 2, std::nullopt, {514, 491.26, 484, 178},
         "Falling back to screen frame: (0.0, 60.0, 1512.0, 897.0)"},
    };
    for (const Row &row : rows) {
        const auto placed = placeOverlay(row.tabs, row.browser, laptop());
        ASSERT_TRUE(placed.value) << row.name;
        const ScreenRect &panel = placed.value->frame;
        EXPECT_DOUBLE_EQ(panel.x, row.panel.x) << row.name;
        // The fallback's y adds a fraction, 8 % of 897, so it is compared with a tolerance for
        // rounding.
        EXPECT_NEAR(panel.y, row.panel.y, 1e-9) << row.name;
        EXPECT_EQ(panel.width, row.panel.width) << row.name;
        EXPECT_EQ(panel.height, 178) << row.name;
        // The first line tells which frame was used, the second where the strip went.
        ASSERT_EQ(placed.log.size(), 2) << row.name;
        EXPECT_EQ(placed.log[0], QString::fromLatin1(row.firstLine)) << row.name;
        // Built from the returned frame, so this proves only that log and result agree; the
        // literal line after the loop pins the wording.
        EXPECT_EQ(placed.log[1], QStringLiteral("Window positioned at (%1, %2) with size %3x178.0")
                                     .arg(logNumber(panel.x), logNumber(panel.y), logNumber(panel.width)))
            << row.name;
    }
    EXPECT_EQ(placeOverlay(3, ScreenRect{100, 50, 1000, 800}, laptop()).log[1],
              "Window positioned at (242.0, 425.0) with size 716.0x178.0");
    // A usable browser frame is not enough: with no screen known there is no placement.
    EXPECT_FALSE(placeOverlay(1, ScreenRect{0, 0, 1000, 800}, ScreenLayout{}).value);
}

// The toast is 290 by 54, centred across the frame with its bottom edge 20 above the frame's: 100
// + (1000 - 290) / 2 = 455 and 50 + 20 = 70. Unlike the strip, it accepts a small browser window
// and is not clamped, so x may be negative: 10 + (101 - 290) / 2 = -84.5.
TEST(Placement, ToastSitsTwentyAboveTheBottomOfWhateverFrameThereIs)
{
    struct Row {
        const char *name;
        std::optional<ScreenRect> browser;
        ScreenLayout screens;
        std::optional<ScreenRect> panel;
    } rows[] = {
        {"browser window", ScreenRect{100, 50, 1000, 800}, laptop(), ScreenRect{455, 70, 290, 54}},
        {"small browser window is still used", ScreenRect{10, 10, 101, 101}, laptop(),
         ScreenRect{-84.5, 30, 290, 54}},
        {"screen's visible frame", std::nullopt, laptop(), ScreenRect{611, 80, 290, 54}},
        {"nothing at all", std::nullopt, ScreenLayout{}, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(placeToast(row.browser, row.screens), row.panel) << row.name;
}

// The top edge is the desktop's bottom minus y and the height: 982 - 425 - 178 = 379. The laptop
// layout has no desktop bottom, so its main screen's 982 is used.
TEST(Placement, TopLeftConversionFlipsAgainstTheDesktopsBottom)
{
    EXPECT_EQ(topLeftY({242, 425, 716, 178}, laptop()), 379);
    // A rectangle as high as the screen maps to 0, the top edge.
    EXPECT_EQ(topLeftY({0, 0, 10, 982}, laptop()), 0);
    // On the taller screen right of a short primary one.
    EXPECT_EQ(topLeftY({1374, 159, 252, 178}, shortPrimaryBesideTallScreen()), 687);
}

} // namespace
