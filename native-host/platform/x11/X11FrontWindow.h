// SPDX-License-Identifier: MIT
#pragma once

#include <xcb/xcb.h>

#include <optional>

namespace vexlo {

// The top-level window in front: the one the window manager names in
// _NET_ACTIVE_WINDOW, or, where no window manager publishes it, the window
// with the input focus walked up to its top-level window (the one under the
// pointer while the focus follows the pointer). Nothing when no window is in
// front. `published` tells whether the window manager publishes it, so that
// its changes are announced by property events.
std::optional<xcb_window_t> frontWindow(xcb_connection_t *c, xcb_window_t root, xcb_atom_t netActiveWindow,
                                        bool *published = nullptr);

} // namespace vexlo
