// SPDX-License-Identifier: MIT
#include "DisplayProbe.h"

#include <QGuiApplication>

namespace vexlo {

// Judges by the platform plugin Qt ended up with, so xcb or a name beginning with wayland counts
// as reachable and offscreen does not; the reason for a failure is worked out from the environment
// variables alone.
bool QtDisplayProbe::displayReachable()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

QString QtDisplayProbe::failureReason() const
{
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty() && qEnvironmentVariable("DISPLAY").isEmpty())
        return QStringLiteral("cannot connect to Wayland display %1").arg(wayland);
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    return QStringLiteral("cannot connect to X display %1").arg(display);
}

} // namespace vexlo
