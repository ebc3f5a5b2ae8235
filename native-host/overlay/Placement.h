// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vexlo {

// A rectangle in screen coordinates with the origin at the bottom edge of the
// virtual desktop (the box around every screen) and y growing upward, unless
// a name says otherwise. Every point on a screen has y >= 0, whichever
// screen is the primary one and however tall the others are.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double midX() const { return x + width * 0.5; }
    double maxY() const { return y + height; }
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    friend bool operator==(const ScreenRect &, const ScreenRect &) = default;
};

// How one screen's device pixels, the window system's, map to the logical
// pixels that placement and the panels work in: from the screen's top-left
// corner, which both share, divided by the ratio.
struct ScreenScale {
    double x = 0;       // the screen's top-left corner
    double y = 0;
    double width = 0;   // its size in device pixels
    double height = 0;
    double ratio = 1;
    friend bool operator==(const ScreenScale &, const ScreenScale &) = default;
};

// The monitors as placement sees them, each in bottom-left coordinates.
struct ScreenLayout {
    QList<ScreenRect> frames;               // in the platform's order
    std::optional<ScreenRect> mainFrame;    // the primary screen
    std::optional<ScreenRect> mainVisible;  // the primary screen without panels and docks
    // The virtual desktop's bottom edge in top-left coordinates: the line
    // both conversions flip against. Absent: the primary screen's top edge.
    std::optional<double> desktopBottom{};
    QList<ScreenScale> scales{};            // as `frames`; none: device and logical pixels agree
};

// A window's frame as the window system reports it, in device pixels (top
// left, y down), in the logical pixels of the screen that holds its centre
// (else its corner; else it is left as it is).
struct TopLeftFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const TopLeftFrame &, const TopLeftFrame &) = default;
};
TopLeftFrame logicalFrame(const TopLeftFrame &device, const ScreenLayout &screens);

// Numbers in log lines: the shortest decimal that reads back to the same
// value, with ".0" on integral values (800 -> "800.0", 0.1 -> "0.1").
QString logNumber(double value);
// "(x, y, width, height)"
QString logRect(const ScreenRect &rect);

// A decision together with the debug-log lines it writes, in order.
template<typename T>
struct Logged {
    T value;
    QStringList log;
};

// One window's frame in logical top-left coordinates (top-left corner, y
// growing downward) converted to bottom-left coordinates; absent when the
// window is 100 or less on either axis.
Logged<std::optional<ScreenRect>> convertWindowFrame(double x, double y, double width, double height,
                                                     const ScreenLayout &screens);

// Where the switcher strip goes for `tabCount` cards: over the browser
// window when it is usable, else over the main screen's visible frame.
struct OverlayPlacement {
    ScreenRect frame;   // origin and size of the panel
};
constexpr double kOverlayHeight = 178;
constexpr double kMaxStripWidth = 1200;
// The strip starts at its leading edge, so the cards on screen when it
// first shows are the first ones: six at most (the sixth starts at
// 16 + 5 * 232 = 1176).
constexpr qsizetype kCardsOnScreenAtFirst = 6;
double neededStripWidth(qsizetype tabCount);
// Absent when there is no main screen: the strip is not shown then.
Logged<std::optional<OverlayPlacement>> placeOverlay(qsizetype tabCount, const std::optional<ScreenRect> &browser,
                                                     const ScreenLayout &screens);

// The toast panel's origin: centred on the browser window (else the main
// screen's visible frame), 20 above its bottom edge. Absent when neither
// exists: the panel is shown where it was.
constexpr double kToastPanelWidth = 290;
constexpr double kToastPanelHeight = 54;
std::optional<ScreenRect> placeToast(const std::optional<ScreenRect> &browser, const ScreenLayout &screens);

// Bottom-left to top-left coordinates, flipped against the virtual
// desktop's bottom edge.
double topLeftY(const ScreenRect &rect, const ScreenLayout &screens);

} // namespace vexlo
