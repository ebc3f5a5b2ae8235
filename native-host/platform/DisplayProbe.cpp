// SPDX-License-Identifier: MIT
#include "DisplayProbe.h"

#include <QGuiApplication>

namespace vexlo {

// Judges the X server by the platform plugin Qt settled on, so a run on the Wayland plugin also
// counts as not reachable.
bool QtDisplayProbe::xServerReachable()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QString QtDisplayProbe::failureReason() const
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    return QStringLiteral("cannot connect to X display %1").arg(display);
}

} // namespace vexlo
