// SPDX-License-Identifier: MIT
#include "X11DesktopWindows.h"
#include "X11FrontWindow.h"
#include "XcbReply.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexlo {

namespace {

// Answers questions about other programs' windows on X by reading the properties a window manager
// keeps, and marks our own panels with such properties. The constructor resolves the atoms once,
// and the methods look them up by this enum's values. Property reads go through cardinals(), which
// turns a missing property or a vanished window into an empty list, so callers check for emptiness
// rather than errors. Each query waits for the server's reply; preparePanel() mostly just sends.
enum Atom {
    NetActiveWindow,
    NetWmPid,
    NetClientList,
    NetClientListStacking,
    NetFrameExtents,
    NetWmWindowType,
    NetWmWindowTypeNotification,
    NetWmWindowTypeUtility,
    NetWmState,
    NetWmStateAbove,
    NetWmStateSticky,
    NetWmStateSkipTaskbar,
    NetWmStateSkipPager,
    NetWmDesktop,
    NetWmCmS0,
    AtomCount
};

// In the order of the enum, since a name's index here becomes its atom's index in m_atoms; a name
// out of place would make lookups use the wrong property.
constexpr std::array<const char *, AtomCount> atomNames{
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_DESKTOP",
    "_NET_WM_CM_S0",
};

class X11DesktopWindows final : public DesktopWindows {
public:
    X11DesktopWindows(xcb_connection_t *connection, xcb_window_t root)
        : m_connection(connection)
        , m_root(root)
    {
        std::array<xcb_intern_atom_cookie_t, AtomCount> cookies;
        // All requests go out before the first reply is read, so the 15 names cost about one round
        // trip instead of 15. The 0 asks the server to create a name it does not know yet.
        for (int i = 0; i < AtomCount; ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, std::strlen(atomNames[i]), atomNames[i]);
        for (int i = 0; i < AtomCount; ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
            m_atoms[i] = reply ? reply->atom : XCB_ATOM_NONE;
        }
    }

    std::optional<WindowId> activeWindow() const override
    {
        return frontWindow(m_connection, m_root, m_atoms[NetActiveWindow]);
    }

    std::optional<pid_t> processOf(WindowId window) const override
    {
        const auto values = cardinals(window, m_atoms[NetWmPid], XCB_ATOM_CARDINAL);
        // The property is set by the window's own client and may be absent; 0 counts as unknown
        // too.
        if (values.empty() || values[0] == 0)
            return std::nullopt;
        return static_cast<pid_t>(values[0]);
    }

    QList<WindowId> windowsOf(pid_t pid) const override
    {
        // The stacking order runs from the bottom up; the plain list (for a
        // window manager without it) in the order the windows came.
        std::vector<uint32_t> windows = cardinals(m_root, m_atoms[NetClientListStacking], XCB_ATOM_WINDOW);
        if (windows.empty())
            windows = cardinals(m_root, m_atoms[NetClientList], XCB_ATOM_WINDOW);
        else
            std::reverse(windows.begin(), windows.end());
        QList<WindowId> result;
        for (uint32_t window : windows) {
            // One round trip per window. A window without a process id gives nullopt, which equals
            // no pid, so it is left out.
            if (processOf(window) == pid)
                result << window;
        }
        return result;
    }

    std::optional<WindowFrame> frameOf(WindowId window) const override
    {
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        if (!geometry)
            return std::nullopt;
        // The position in the geometry reply is relative to the parent, often the window manager's
        // frame, so the window's own corner (0, 0) is translated to root coordinates instead.
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
        if (!origin)
            return std::nullopt;
        // left, right, top, bottom; a window without decorations has none.
        auto extents = cardinals(window, m_atoms[NetFrameExtents], XCB_ATOM_CARDINAL);
        // Fills up with zeros, so the four reads below stay in range when the property is missing
        // or short.
        extents.resize(4, 0);
        // A client area of 800x600 at (100, 130) with extents 2, 2, 30, 2 gives a frame at (98,
        // 100) of 804x632.
        return WindowFrame{double(origin->dst_x) - extents[0], double(origin->dst_y) - extents[2],
                           double(geometry->width) + extents[0] + extents[1],
                           double(geometry->height) + extents[2] + extents[3]};
    }

    void preparePanel(QWidget &panel) const override
    {
        // winId() creates the native window if there is none yet, so the properties can be set
        // before the panel is first shown, in time for the window manager to read them when it
        // maps.
        const xcb_window_t window = static_cast<xcb_window_t>(panel.winId());
        const uint32_t type = m_atoms[NetWmWindowTypeNotification];
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_atoms[NetWmWindowType], XCB_ATOM_ATOM,
                            32, 1, &type);
        // Qt rewrites the states it manages when it maps the window and keeps
        // the others, so these stay.
        const std::array<uint32_t, 4> states{m_atoms[NetWmStateAbove], m_atoms[NetWmStateSticky],
                                             m_atoms[NetWmStateSkipTaskbar], m_atoms[NetWmStateSkipPager]};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_atoms[NetWmState], XCB_ATOM_ATOM, 32,
                            states.size(), states.data());
        // All bits set is the value that stands for every desktop.
        const uint32_t allDesktops = 0xFFFFFFFF;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_atoms[NetWmDesktop], XCB_ATOM_CARDINAL,
                            32, 1, &allDesktops);
        // No reply is awaited here, so without the flush the requests could sit in the output
        // buffer.
        xcb_flush(m_connection);
    }

    bool compositing() const override
    {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_atoms[NetWmCmS0]), nullptr));
        // A compositing manager holds this selection for screen 0 while it runs; no owner means no
        // compositing.
        return owner && owner->owner != XCB_WINDOW_NONE;
    }

private:
    std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        // The length counts 32-bit units, so up to 4096 values are read.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 4096), nullptr));
        // A missing property comes back with format 0. One of another type keeps its format but
        // carries no data, which also ends in an empty list.
        if (!reply || reply->format != 32)
            return {};
        const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes, hence the division: 12 bytes are 3 values. They are copied
        // because they lie inside the reply's own memory.
        return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }

    // Borrowed from the caller and not closed here, so it has to outlive this object.
    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    std::array<xcb_atom_t, AtomCount> m_atoms{};
};

} // namespace

std::unique_ptr<DesktopWindows> createX11DesktopWindows()
{
    // Null when Qt runs on another platform, such as Wayland or offscreen.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    return createX11DesktopWindows(x11->connection());
}

std::unique_ptr<DesktopWindows> createX11DesktopWindows(xcb_connection_t *connection)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    // The first screen of the setup, the one the _S0 selection name refers to.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    if (!screen)
        return nullptr;
    return std::make_unique<X11DesktopWindows>(connection, screen->root);
}

} // namespace vexlo
