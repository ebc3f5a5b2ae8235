// SPDX-License-Identifier: MIT
#include "X11FrontWindow.h"
#include "XcbReply.h"

namespace vexlo {

namespace {

// The child of the root window that holds `window`.
std::optional<xcb_window_t> topLevelOf(xcb_connection_t *c, xcb_window_t root, xcb_window_t window)
{
    // Each pass costs one round trip and climbs one level. With root, frame, client and a focused
    // child of the client, the third pass finds the frame's parent to be the root and returns the
    // frame. A window nested deeper than 64 levels yields nothing.
    for (int depth = 0; depth < 64; ++depth) {
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == root)
            return window;
        // Only a root window has no parent, so the walk ended at a root other than `root`.
        if (tree->parent == XCB_WINDOW_NONE)
            return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

} // namespace

std::optional<xcb_window_t> frontWindow(xcb_connection_t *c, xcb_window_t root, xcb_atom_t netActiveWindow,
                                        bool *published)
{
    const Reply<xcb_get_property_reply_t> active(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, netActiveWindow, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // A missing property is answered with type None, so this fails and the input focus is tried. A
    // property that is present but empty or None still counts as published, and the focus is then
    // not consulted.
    const bool named = active && active->type == XCB_ATOM_WINDOW && active->format == 32;
    if (published)
        *published = named;
    if (named) {
        if (xcb_get_property_value_length(active.get()) < 4)
            return std::nullopt;
        const xcb_window_t window = *static_cast<const xcb_window_t *>(xcb_get_property_value(active.get()));
        return window == XCB_WINDOW_NONE ? std::nullopt : std::optional(window);
    }
    const Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == root)
        return std::nullopt;
    // PointerRoot is a special focus value and no window id, so it cannot be walked upwards. The
    // root's child under the pointer is top-level already.
    if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        const Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        if (!pointer || pointer->child == XCB_WINDOW_NONE)
            return std::nullopt;
        return pointer->child;
    }
    return topLevelOf(c, root, focus->focus);
}

} // namespace vexlo
