// SPDX-License-Identifier: MIT
#include "BrowserWindowLocator.h"

#include "core/DebugLog.h"
#include "platform/system/BrowserIdentity.h"
#include "platform/system/ProcessTree.h"

#include <QGuiApplication>
#include <QScreen>

namespace vexlo {

// Turns the active desktop window into a browser frame in bottom-left logical coordinates, and
// builds the screen layout that such a conversion works with. The lookup goes from window to
// process to application, and a gap at any step gives the same empty result as an application that
// is not enabled. The active window's own frame is preferred; the process's first listed window is
// the fallback.
std::optional<ScreenRect> BrowserWindowLocator::getBrowserWindowFrame() const
{
    const DesktopWindows &windows = m_services.windows;
    const std::optional<WindowId> active = windows.activeWindow();
    const std::optional<pid_t> pid = active ? windows.processOf(*active) : std::nullopt;
    const std::optional<RunningApplication> application =
        pid ? applicationOfProcess(m_services.processes, *pid) : std::nullopt;
    if (!application || !m_services.enabledBundleIds().contains(application->bundleId)) {
        debugLog(QStringLiteral("No supported browser is frontmost"));
        return std::nullopt;
    }

    if (const std::optional<ScreenRect> frame = getWindowFrame(*active))
        return frame;
    // Reached when the active window has no frame or its conversion gave none. Only the first
    // listed window is tried, and its failure is final.
    const QList<WindowId> all = windows.windowsOf(*pid);
    if (!all.isEmpty())
        return getWindowFrame(all.first());
    debugLog(QStringLiteral("Could not get Chrome windows"));
    return std::nullopt;
}

std::optional<ScreenRect> BrowserWindowLocator::getWindowFrame(WindowId window) const
{
    const std::optional<WindowFrame> frame = m_services.windows.frameOf(window);
    if (!frame) {
        debugLog(QStringLiteral("Could not get window position/size"));
        return std::nullopt;
    }
    const ScreenLayout screens = m_services.screens();
    const TopLeftFrame logical = logicalFrame({frame->x, frame->y, frame->width, frame->height}, screens);
    const auto converted = convertWindowFrame(logical.x, logical.y, logical.width, logical.height, screens);
    for (const QString &line : converted.log)
        debugLog(line);
    return converted.value;
}

ScreenLayout screenLayoutFromQt()
{
    ScreenLayout layout;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return layout;
    // Bottom-left coordinates have their origin at the bottom edge of the
    // box around every screen.
    QRect desktop;
    for (const QScreen *screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    // QRect::bottom() is one less than y plus height, so the edge is summed here. With a 1080-high
    // and a 720-high screen both at y 0, bottom is 1080 and the smaller screen gets y 1080 - 0 -
    // 720 = 360.
    const double bottom = double(desktop.y()) + desktop.height();
    const auto convert = [bottom](const QRect &r) {
        return ScreenRect{double(r.x()), bottom - r.y() - r.height(), double(r.width()), double(r.height())};
    };
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        layout.frames << convert(geometry);
        // Qt keeps a screen's corner where the window system has it and
        // scales what lies beyond it.
        const double ratio = screen->devicePixelRatio();
        // Only the size is multiplied: a 1280x720 geometry at ratio 1.5 is stored as 1920x1080,
        // its corner unchanged.
        layout.scales << ScreenScale{double(geometry.x()), double(geometry.y()), geometry.width() * ratio,
                                     geometry.height() * ratio, ratio};
    }
    layout.mainFrame = convert(primary->geometry());
    layout.mainVisible = convert(primary->availableGeometry());
    layout.desktopBottom = bottom;
    return layout;
}

} // namespace vexlo
