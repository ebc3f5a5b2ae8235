// SPDX-License-Identifier: MIT
#include "overlay/BrowserWindowLocator.h"
#include "platform/fakes/FakeDesktopWindows.h"
#include "platform/fakes/FakeProcessTree.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Runs the locator against a faked desktop and process tree, one table row at a time, and compares
// both the frame it returns and the lines it logs. A row gives the browser process an executable
// and some windows, so the log shows which windows were tried and why each was passed over.
constexpr pid_t kBrowserPid = 4242;
const QString kOpera = QStringLiteral("/usr/lib/x86_64-linux-gnu/opera/opera");

struct Case {
    const char *name;
    QString executable;
    // The windows' order matters as well as this choice: when the active window gives no usable
    // frame, the first window listed for its process is tried.
    std::optional<WindowId> active;
    QList<std::pair<WindowId, FakeDesktopWindows::Window>> windows;
    std::optional<ScreenRect> result;
    QStringList log;
};

// The active window's process must be an enabled browser before a frame is looked for. Each failed
// attempt logs its own line, so a narrow window that is both active and first is reported twice.
TEST(BrowserWindowLocator, TriesTheActiveWindowThenTheFirstOfTheBrowsersWindows)
{
    // Reported y counts down from the top; on the 982-high screen below, 982 - 40 - 800 gives the
    // 142 in the results.
    const WindowFrame big{100, 40, 1200, 800};
    const WindowFrame narrow{0, 0, 80, 600};
    const Case cases[] = {
        {"active window", kOpera, 1, {{1, {kBrowserPid, big}}}, ScreenRect{100, 142, 1200, 800},
         {"Chrome window: pos=(100.0, 40.0) size=(1200.0, 800.0) convertedY=142.0"}},
        {"disabled browser", "/opt/google/chrome/chrome", 1, {{1, {kBrowserPid, big}}}, std::nullopt,
         {"No supported browser is frontmost"}},
        {"not a browser", "/usr/bin/xterm", 1, {{1, {kBrowserPid, big}}}, std::nullopt,
         {"No supported browser is frontmost"}},
        {"no active window", kOpera, std::nullopt, {}, std::nullopt, {"No supported browser is frontmost"}},
        {"narrow active window is the first too", kOpera, 1, {{1, {kBrowserPid, narrow}}}, std::nullopt,
         {"Window size too small: (80.0, 600.0)", "Window size too small: (80.0, 600.0)"}},
        {"unreadable active window, readable second", kOpera, 2,
         {{1, {kBrowserPid, big}}, {2, {kBrowserPid, std::nullopt}}}, ScreenRect{100, 142, 1200, 800},
         {"Could not get window position/size",
          "Chrome window: pos=(100.0, 40.0) size=(1200.0, 800.0) convertedY=142.0"}},
        {"active window gone, process has none", kOpera, 7, {{7, {kBrowserPid, std::nullopt}}}, std::nullopt,
         {"Could not get window position/size", "Could not get window position/size"}},
    };
    for (const Case &c : cases) {
        FakeDesktopWindows windows;
        windows.active = c.active;
        windows.windows = c.windows;
        if (c.active && c.windows.isEmpty())
            windows.windows = {{*c.active, {kBrowserPid, std::nullopt}}};
        FakeProcessTree processes;
        processes.add(kBrowserPid, 1, c.executable);
        // Opera is the only browser enabled, which is why the Chrome executable is turned down
        // just as xterm is. The logged words "Chrome window" are fixed text and appear for Opera
        // too.
        const BrowserWindowLocator locator({windows, processes,
                                            [] { return QSet<QString>{"com.operasoftware.Opera"}; },
                                            [] { return ScreenLayout{{{0, 0, 1512, 982}}, ScreenRect{0, 0, 1512, 982}, {}}; }});
        LogCapture log;
        EXPECT_EQ(locator.getBrowserWindowFrame(), c.result) << c.name;
        // The whole list is compared, so an extra attempt or a changed order fails even when the
        // frame is right.
        EXPECT_EQ(log.lines(), c.log) << c.name;
    }
}

} // namespace
