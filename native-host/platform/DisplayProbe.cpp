// SPDX-License-Identifier: MIT
#include "DisplayProbe.h"

#include <xcb/xcb.h>

namespace vexlo {

bool XcbDisplayProbe::xServerReachable()
{
    if (m_cached >= 0)
        return m_cached == 1;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        m_reason = QStringLiteral("DISPLAY is not set");
        m_cached = 0;
        return false;
    }
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0)
        m_reason = QStringLiteral("cannot connect to X display %1 (xcb error %2)").arg(QString::fromLocal8Bit(display)).arg(error);
    m_cached = error == 0 ? 1 : 0;
    return error == 0;
}

} // namespace vexlo
