// SPDX-License-Identifier: MIT
// The keyboard hook on the real X server, keys sent with XTEST:
//  - a grabbed key (Control+Tab) in a program that is not a browser: XTEST
//    press to the KeyPress at that program's window, without and with a
//    leader running (every Control+Tab of every other program pays this);
//  - Control+Tab in a browser window to {"action": "cycle_next"} on the owner
//    instance's stdout, with 1 and 4 instances;
//  - the leader's wake-ups while idle, and its CPU per modifier change while a
//    program that is not a browser is in front.
//
//   scripts/with-session.sh build/bench/bench_keyboard_hook [iterations]
#include "Latency.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace vexlo::test;
using Clock = std::chrono::steady_clock;

namespace {

// Injects key presses through XTEST and times how long they take to come back, either as X events
// at this program's own window or as frames from a host process. One Keyboard and one private bus
// serve the whole run, while each measurement starts its own hosts in a fresh home. Latencies are
// gathered in microseconds, without the first 50 rounds, and reduced to percentiles; costs come
// from /proc counters read before and after a span. The run without a host has to come first,
// because it is the baseline that the run with the hook is compared with.
constexpr std::uint8_t kTab = 23;
// These are X keycodes, the kernel's key code plus 8: Tab is 15 + 8 = 23, left Control 29 + 8 =
// 37.
constexpr std::uint8_t kControl = 37;
// Matched against the host's log, so it has to follow the wording there or the waits run into
// their timeouts.
const QString kLeaderReady = QStringLiteral("Event tap setup complete (we are the leader)");

using Stats = vexlo::bench::Latency;

void print(const char *name, const Stats &s)
{
    std::printf("%-42s p50 %8.1f us   p99 %8.1f us   mean %8.1f us\n", name, s.p50, s.p99, s.mean);
}

// CPU time (user + system) and context switches of all threads of a process.
struct ProcessCost {
    double cpuMicros = 0;
    long long switches = 0;
};

// Both values are running totals, so callers subtract two samples. What cannot be opened adds
// nothing, which leaves zeros for a process that is gone.
ProcessCost costOf(pid_t pid)
{
    ProcessCost cost;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The program name stands in parentheses and may itself hold spaces, so splitting starts
        // after the last closing one. Index 0 is then the third field of the line, which puts user
        // and system time, fields 14 and 15, at 11 and 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Clock ticks to microseconds: at 100 ticks a second, 3 ticks become 30000.
        cost.cpuMicros = (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1e6 / double(::sysconf(_SC_CLK_TCK));
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        // A thread can end between the listing and this open.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                cost.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return cost;
}

// Through the window manager, which may still be starting.
void activateWindow(const QString &window)
{
    // Tries up to 100 times with 50 ms between, so it gives up after 5 s at the earliest and then
    // ends the program.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (QProcess::execute("xdotool", {"windowactivate", "--sync", window}) == 0)
            return;
        ::usleep(50000);
    }
    std::fprintf(stderr, "could not activate window %s\n", qPrintable(window));
    std::exit(1);
}

// This process's own window and its XTEST keyboard.
class Keyboard {
public:
    Keyboard()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c)) {
            std::fprintf(stderr, "no X display\n");
            std::exit(1);
        }
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_c);
        // Without these two masks the server would not report key events to this window, and
        // waitFor would block.
        const std::uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_c, m_window);
        // xdotool is a separate X client, so the window has to reach the server before activate
        // hands over its id.
        xcb_flush(m_c);
    }
    ~Keyboard() { xcb_disconnect(m_c); }

    void activate() { activateWindow(QString::number(m_window)); }
    void key(std::uint8_t keycode, bool down)
    {
        xcb_test_fake_input(m_c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        // XCB buffers requests; unflushed, the key would not be sent until later and the timing
        // would be wrong.
        xcb_flush(m_c);
    }
    // Waits for a key event at our window.
    void waitFor(std::uint8_t type, std::uint8_t keycode)
    {
        // Events that do not match are dropped, so callers have to wait for events in the order
        // they arrive. A null event means the connection has failed.
        while (xcb_generic_event_t *event = xcb_wait_for_event(m_c)) {
            const auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
            // The top bit only marks events sent by another client, so it is masked off before the
            // type is compared. The keycode is read only once the type fits.
            const bool match = (event->response_type & 0x7f) == type && key->detail == keycode;
            std::free(event);
            if (match)
                return;
        }
        std::fprintf(stderr, "X connection lost\n");
        std::exit(1);
    }

private:
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
};

// Waits for each stage of start-up in turn before returning, so instances started one after
// another come up in that order.
std::unique_ptr<HostProcess> startInstance(const QString &home, const QString &bus, const QString &browser)
{
    HostProcess::Options o;
    o.home = home;
    o.busAddress = bus;
    auto host = std::make_unique<HostProcess>(o);
    host->waitForAction("ready", 10s);
    host->writeFrame({{"action", "register"}, {"bundleId", browser}});
    host->waitForAction("registered", 10s);
    host->waitForLog("Starting NSApplication run loop", 10s);
    return host;
}

Stats grabbedKeyLatency(Keyboard &keyboard, int iterations)
{
    keyboard.activate();
    std::vector<double> micros;
    for (int i = 0; i < iterations + 50; ++i) {
        keyboard.key(kControl, true);
        // Started after Control has been sent, so only the Tab press is timed.
        const auto start = Clock::now();
        keyboard.key(kTab, true);
        keyboard.waitFor(XCB_KEY_PRESS, kTab);
        const auto end = Clock::now();
        keyboard.key(kTab, false);
        keyboard.key(kControl, false);
        // Taking the Control release also clears the Tab release queued before it, so no event of
        // this round is left for the next.
        keyboard.waitFor(XCB_KEY_RELEASE, kControl);
        if (i >= 50)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return vexlo::bench::latencyOf(micros);
}

Stats switchLatency(Keyboard &keyboard, const QString &bus, const QString &recorder, int instances, int iterations)
{
    TempHome home;
    QDir(home.home()).mkpath("opera");
    // The recorder runs from a copy whose path carries the browser's name.
    QFile::copy(recorder, home.file("opera/opera"));
    // Three entries beside the owner, so instances may be at most 4.
    const QStringList others{"com.google.Chrome", "com.brave.Browser", "com.microsoft.edgemac"};
    std::vector<std::unique_ptr<HostProcess>> hosts;
    // The owner starts last, so with several instances the leader is another one.
    for (int i = 0; i + 1 < instances; ++i)
        hosts.push_back(startInstance(home.home(), bus, others[i]));
    hosts.push_back(startInstance(home.home(), bus, "com.operasoftware.Opera"));
    HostProcess &owner = *hosts.back();
    // The first host started is expected to lead; with one instance that is the owner itself.
    if (!hosts.front()->waitForLog(kLeaderReady, 5s))
        std::fprintf(stderr, "no keyboard hook:\n%s\n", qPrintable(hosts.front()->log()));

    QProcess browser;
    browser.start(home.file("opera/opera"));
    browser.waitForReadyRead(5000);
    // The window id follows a prefix of seven characters on the recorder's first line.
    const QString window = QString::fromLatin1(browser.readLine()).trimmed().mid(7);
    activateWindow(window);

    std::vector<double> micros;
    for (int i = 0; i < iterations + 50; ++i) {
        keyboard.key(kControl, true);
        const auto start = Clock::now();
        keyboard.key(kTab, true);
        const auto frame = owner.waitForAction("cycle_next", 5s);
        const auto end = Clock::now();
        keyboard.key(kTab, false);
        keyboard.key(kControl, false);
        // Releasing Control ends the switch. Waiting for that frame keeps it from running into the
        // next round; if either frame is missing, the loop stops and the samples so far are used.
        if (!frame || !owner.waitForAction("end_switch", 5s)) {
            std::fprintf(stderr, "no frame from the owner at %d\n", i);
            break;
        }
        if (i >= 50)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // Keep the other instances' log pipes from filling, outside the measured span.
        if (i % 50 == 0) {
            // The owner, last in the list, is left out because the waits above already read its
            // output.
            for (size_t h = 0; h + 1 < hosts.size(); ++h)
                hosts[h]->readFrame(1ms);
        }
    }
    browser.kill();
    browser.waitForFinished(2000);
    return vexlo::bench::latencyOf(micros);
}

void idleAndModifierCost(Keyboard &keyboard, const QString &bus)
{
    TempHome home;
    auto leader = startInstance(home.home(), bus, "com.google.Chrome");
    auto follower = startInstance(home.home(), bus, "com.brave.Browser");
    leader->waitForLog(kLeaderReady, 5s);
    keyboard.activate();
    ::usleep(500000);

    const ProcessCost leaderBefore = costOf(leader->pid());
    const ProcessCost followerBefore = costOf(follower->pid());
    ::sleep(10);
    const ProcessCost leaderAfter = costOf(leader->pid());
    const ProcessCost followerAfter = costOf(follower->pid());
    std::printf("idle 10 s: leader %.1f wake-ups/s (%.0f us CPU), follower %.1f wake-ups/s (%.0f us CPU)\n",
                double(leaderAfter.switches - leaderBefore.switches) / 10.0, leaderAfter.cpuMicros - leaderBefore.cpuMicros,
                double(followerAfter.switches - followerBefore.switches) / 10.0,
                followerAfter.cpuMicros - followerBefore.cpuMicros);

    // A press and a release count as one change each, so the loop runs 10000 rounds. The number is
    // large because CPU time comes in clock ticks: at 100 a second, one tick of 10000 us spread
    // over 20000 changes is 0.5 us each.
    constexpr int kChanges = 20000;
    const ProcessCost before = costOf(leader->pid());
    for (int i = 0; i < kChanges / 2; ++i) {
        keyboard.key(kControl, true);
        keyboard.key(kControl, false);
        if (i % 500 == 499)
            keyboard.waitFor(XCB_KEY_RELEASE, kControl);
    }
    keyboard.waitFor(XCB_KEY_RELEASE, kControl);
    ::usleep(200000);
    const ProcessCost after = costOf(leader->pid());
    std::printf("modifier changes, non-browser in front: %.2f us CPU each in the leader (%d changes, %.0f ms)\n",
                (after.cpuMicros - before.cpuMicros) / kChanges, kChanges, (after.cpuMicros - before.cpuMicros) / 1000);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Writing to a host that has exited then returns an error instead of killing the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 100.
    const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X server: run through scripts/with-session.sh\n");
        return 1;
    }
    PrivateBus bus;
    Keyboard keyboard;
    std::printf("%d presses each, X display %s, private dbus-daemon\n\n", iterations, qgetenv("DISPLAY").constData());

    const Stats bare = grabbedKeyLatency(keyboard, iterations);
    print("Control+Tab to a non-browser, no hook", bare);
    {
        // The block ends this leader's lifetime before switchLatency starts other hosts on the
        // same bus.
        TempHome home;
        auto leader = startInstance(home.home(), bus.address(), "com.google.Chrome");
        if (!leader->waitForLog(kLeaderReady, 5s))
            std::fprintf(stderr, "no keyboard hook:\n%s\n", qPrintable(leader->log()));
        const Stats hooked = grabbedKeyLatency(keyboard, iterations);
        print("Control+Tab to a non-browser, with hook", hooked);
        // The difference between two percentiles, not a percentile of differences: 300 us with the
        // hook and 180 us without give 120 us added.
        std::printf("%-42s added p50 %.1f us (target <= 1000), p99 %.1f us (target <= 5000)\n\n", "",
                    hooked.p50 - bare.p50, hooked.p99 - bare.p99);
    }
    for (const int instances : {1, 4}) {
        const Stats s = switchLatency(keyboard, bus.address(), QStringLiteral(KEY_RECORDER), instances, iterations);
        char name[64];
        std::snprintf(name, sizeof name, "Control+Tab -> cycle_next, %d inst.", instances);
        print(name, s);
        // The percentiles are in microseconds, so 2000 and 10000 are the 2 ms and 10 ms printed.
        std::printf("%-42s p50 %s 2 ms, p99 %s 10 ms\n", "", s.p50 <= 2000 ? "within" : "OVER",
                    s.p99 <= 10000 ? "within" : "OVER");
    }
    std::printf("\n");
    idleAndModifierCost(keyboard, bus.address());
    return 0;
}
