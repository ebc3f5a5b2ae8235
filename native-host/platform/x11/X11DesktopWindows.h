// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopWindows.h"

struct xcb_connection_t;

namespace vexlo {

// EWMH through Qt's own X connection; nothing when Qt runs without X.
std::unique_ptr<DesktopWindows> createX11DesktopWindows();
// The same on a given connection, which must outlive it.
std::unique_ptr<DesktopWindows> createX11DesktopWindows(xcb_connection_t *connection);

} // namespace vexlo
