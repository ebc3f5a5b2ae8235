// SPDX-License-Identifier: MIT
// The windows in front, read from real X servers: the tests' display with its
// window manager, and a private one without any.
#include "platform/x11/X11DesktopWindows.h"
#include "support/Missing.h"
#include "platform/x11/XcbReply.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// A client of one X server with windows of its own.
class XClient {
public:
    explicit XClient(const QString &display) : m_c(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~XClient() { xcb_disconnect(m_c); }
    bool ok() const { return !xcb_connection_has_error(m_c); }
    xcb_connection_t *connection() const { return m_c; }
    xcb_window_t root() const { return m_root; }

    // A mapped window at (x, y) inside `parent` (the root window by default),
    // naming `pid` as its process.
    xcb_window_t window(int x, int y, xcb_window_t parent = XCB_WINDOW_NONE, std::uint32_t pid = 0)
    {
        const xcb_window_t window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, parent ? parent : m_root, std::int16_t(x), std::int16_t(y),
                          200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, internAtom(m_c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                                1, &pid);
        xcb_map_window(m_c, window);
        sync();
        return window;
    }
    void focus(xcb_window_t window)
    {
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }
    void pointerTo(int x, int y)
    {
        xcb_warp_pointer(m_c, XCB_WINDOW_NONE, m_root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

private:
    xcb_connection_t *m_c;
    xcb_window_t m_root = 0;
};

// The browser's windows come front first: the fallback when its active
// window cannot be read is the one the user saw last, not its oldest.
TEST(X11DesktopWindows, AProcessesWindowsComeFrontFirst)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        VEXLO_MISSING("needs an X server with a window manager (scripts/with-session.sh starts one)");
    XClient x(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(x.ok());
    const auto desktop = createX11DesktopWindows(x.connection());
    const auto pid = std::uint32_t(getpid());
    const xcb_window_t older = x.window(100, 100, XCB_WINDOW_NONE, pid);
    const xcb_window_t newer = x.window(150, 150, XCB_WINDOW_NONE, pid);
    const QList<WindowId> newerFirst{newer, older};
    EXPECT_TRUE(processEventsUntil([&] { return desktop->windowsOf(pid_t(pid)) == newerFirst; }, 5s))
        << desktop->windowsOf(pid_t(pid)).size() << " windows";

    QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(older)});
    const QList<WindowId> olderFirst{older, newer};
    EXPECT_TRUE(processEventsUntil([&] { return desktop->windowsOf(pid_t(pid)) == olderFirst; }, 5s));
}

// Without a window manager nobody publishes the active window: the one in
// front holds the input focus, and it may be a window inside it that does.
TEST(X11DesktopWindows, WithoutAWindowManagerTheFocusNamesTheWindowInFront)
{
    PrivateDisplay display;
    ASSERT_FALSE(display.display().isEmpty());
    XClient x(display.display());
    ASSERT_TRUE(x.ok());
    const auto desktop = createX11DesktopWindows(x.connection());
    const xcb_window_t left = x.window(0, 0);
    const xcb_window_t inside = x.window(10, 10, left);
    const xcb_window_t right = x.window(600, 0);

    x.focus(inside);
    EXPECT_EQ(desktop->activeWindow(), std::optional<WindowId>(left));
    x.focus(right);
    EXPECT_EQ(desktop->activeWindow(), std::optional<WindowId>(right));
    // The focus following the pointer: the window under it.
    x.focus(XCB_INPUT_FOCUS_POINTER_ROOT);
    x.pointerTo(650, 50);
    EXPECT_EQ(desktop->activeWindow(), std::optional<WindowId>(right));
    x.pointerTo(1000, 700);
    EXPECT_EQ(desktop->activeWindow(), std::nullopt);
    x.focus(XCB_WINDOW_NONE);
    EXPECT_EQ(desktop->activeWindow(), std::nullopt);
}

} // namespace
