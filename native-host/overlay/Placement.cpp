// SPDX-License-Identifier: MIT
#include "Placement.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vexlo {

namespace {

// Works out where the strip and the toast go, and converts frames between the window system's
// top-left coordinates and the bottom-left ones placement uses. A reported frame goes from device
// to logical pixels, is flipped to bottom-left, serves as the browser reference for a placement,
// and the resulting y is flipped back by topLeftY. Both flips subtract from the line chosen here,
// so they undo each other only when given the same layout. Nothing is stored between calls, and
// log lines are returned with the result rather than written.
double flipLine(const ScreenLayout &screens)
{
    if (screens.desktopBottom)
        return *screens.desktopBottom;
    return screens.mainFrame ? screens.mainFrame->maxY() : 0;
}

} // namespace

QString logNumber(double value)
{
    // std::to_chars without a precision gives the shortest form that reads back.
    char buffer[64];
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
    // the error code is not read.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    // Exponent forms stay as they are: 100000 comes out as "1e+05", with nothing added.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString logRect(const ScreenRect &rect)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(logNumber(rect.x), logNumber(rect.y), logNumber(rect.width), logNumber(rect.height));
}

Logged<std::optional<ScreenRect>> convertWindowFrame(double x, double y, double width, double height,
                                                     const ScreenLayout &screens)
{
    // Written as a negated "greater than" so that NaN is refused too.
    if (!(width > 100) || !(height > 100))
        return {std::nullopt,
                {QStringLiteral("Window size too small: (%1, %2)").arg(logNumber(width), logNumber(height))}};

    // One flip for the whole desktop, whichever screen holds the window: a
    // flip against the window's own screen, or the primary one, is right only
    // while that screen's top is the desktop's.
    const double convertedY = flipLine(screens) - y - height;
    // With the flip line at 1080, a window at y 100 and 600 tall has its bottom edge 1080 - 100 -
    // 600 = 380 above the desktop's.
    return {ScreenRect{x, convertedY, width, height},
            {QStringLiteral("Chrome window: pos=(%1, %2) size=(%3, %4) convertedY=%5")
                 .arg(logNumber(x), logNumber(y), logNumber(width), logNumber(height), logNumber(convertedY))}};
}

double neededStripWidth(qsizetype tabCount)
{
    const double n = static_cast<double>(tabCount);
    // Cards of 220, gaps of 12 between them and 16 at each end: three tabs need 660 + 24 + 32 =
    // 716.
    return n * 220 + (n - 1) * 12 + 32;
}

Logged<std::optional<OverlayPlacement>> placeOverlay(qsizetype tabCount, const std::optional<ScreenRect> &browser,
                                                     const ScreenLayout &screens)
{
    if (!screens.mainFrame)
        return {std::nullopt, {}};
    QStringList log;
    ScreenRect reference;
    if (browser && browser->width > 200 && browser->height > 200 && browser->x >= -10000 && browser->y >= -10000) {
        reference = *browser;
        log << QStringLiteral("Using browser window frame: ") + logRect(reference);
    } else {
        reference = screens.mainVisible.value_or(*screens.mainFrame);
        log << QStringLiteral("Falling back to screen frame: ") + logRect(reference);
    }
    // Six tabs need 1412; over a browser 1000 wide the strip gets 960, over a very wide one 1200.
    const double width = std::min({reference.width - 40, kMaxStripWidth, neededStripWidth(tabCount)});
    const double x = std::max(0.0, reference.x + (reference.width - width) * 0.5);
    // y grows upward, so the added 8% lifts the strip above the middle: for a reference at 0 and
    // 1000 tall, 411 + 80 = 491.
    const double y =
        std::max(0.0, reference.y + (reference.height - kOverlayHeight) * 0.5 + reference.height * 0.08);
    log << QStringLiteral("Window positioned at (%1, %2) with size %3x%4")
               .arg(logNumber(x), logNumber(y), logNumber(width), logNumber(kOverlayHeight));
    return {OverlayPlacement{{x, y, width, kOverlayHeight}}, log};
}

std::optional<ScreenRect> placeToast(const std::optional<ScreenRect> &browser, const ScreenLayout &screens)
{
    std::optional<ScreenRect> reference = browser;
    if (!reference)
        reference = screens.mainVisible ? screens.mainVisible : screens.mainFrame;
    if (!reference)
        return std::nullopt;
    return ScreenRect{reference->midX() - kToastPanelWidth / 2, reference->y + 20, kToastPanelWidth,
                      kToastPanelHeight};
}

double topLeftY(const ScreenRect &rect, const ScreenLayout &screens)
{
    return flipLine(screens) - rect.y - rect.height;
}

TopLeftFrame logicalFrame(const TopLeftFrame &device, const ScreenLayout &screens)
{
    const auto holds = [](const ScreenScale &screen, double px, double py) {
        return px >= screen.x && px < screen.x + screen.width && py >= screen.y && py < screen.y + screen.height;
    };
    const std::array<std::array<double, 2>, 2> points{
        {{device.x + device.width * 0.5, device.y + device.height * 0.5}, {device.x, device.y}}};
    const ScreenScale *screen = nullptr;
    // The centre is tried on every screen before the corner is tried on any, and the first match
    // is kept.
    for (const auto &[px, py] : points) {
        for (const ScreenScale &candidate : screens.scales) {
            if (!screen && holds(candidate, px, py))
                screen = &candidate;
        }
    }
    // Also keeps a zero, negative or NaN ratio out of the divisions below.
    if (!screen || !(screen->ratio > 0))
        return device;
    const double r = screen->ratio;
    // On a screen at x 1920 with ratio 2, a device x of 2120 becomes 1920 + 200 / 2 = 2020.
    return {screen->x + (device.x - screen->x) / r, screen->y + (device.y - screen->y) / r, device.width / r,
            device.height / r};
}

} // namespace vexlo
