// SPDX-License-Identifier: MIT
// Thousands of switches through the X11 path: Control+Tab typed into a
// private X server (XTEST) with the stand-in browser's window in front, the
// leader's hook posting on the bus, the host asking the stand-in extension,
// which answers with tab lists and thumbnails; every eighth switch is held
// until the strip shows and steps through it. The host's memory and
// descriptors and what the X server holds for it (windows, pixmaps) stay
// flat. VEXLO_SOAK=full runs the 10,000 switches a release is checked with.
#include "Soak.h"
#include "support/Missing.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <thread>

using namespace vexlo;
using namespace vexlo::test;
using namespace vexlo::test::soak;

namespace {

// Key codes of the virtual server's keyboard.
constexpr std::uint8_t kTab = 23;
constexpr std::uint8_t kControl = 37;
constexpr std::uint8_t kShift = 50;

// A connection of the test's own to the X server: XTEST keys, and the
// X-Resource extension's count of what the server holds for a client.
class XClient {
public:
    explicit XClient(const QString &display) : m_c(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~XClient() { xcb_disconnect(m_c); }
    bool ok() const { return !xcb_connection_has_error(m_c); }

    void key(std::uint8_t keycode, bool down)
    {
        xcb_test_fake_input(m_c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        xcb_flush(m_c);
    }

    // Resources of every client of the process, by type ("WINDOW",
    // "PIXMAP", "GC", ...), and the bytes of its pixmaps as "pixmap bytes".
    std::map<QString, long long> resourcesOf(pid_t pid)
    {
        std::map<QString, long long> total;
        auto *clients = xcb_res_query_clients_reply(m_c, xcb_res_query_clients(m_c), nullptr);
        if (!clients)
            return total;
        for (auto it = xcb_res_query_clients_clients_iterator(clients); it.rem; xcb_res_client_next(&it)) {
            const std::uint32_t base = it.data->resource_base;
            if (clientPid(base) != pid)
                continue;
            if (auto *resources = xcb_res_query_client_resources_reply(m_c, xcb_res_query_client_resources(m_c, base), nullptr)) {
                for (auto t = xcb_res_query_client_resources_types_iterator(resources); t.rem; xcb_res_type_next(&t))
                    total[atomName(t.data->resource_type)] += t.data->count;
                std::free(resources);
            }
            if (auto *bytes = xcb_res_query_client_pixmap_bytes_reply(m_c, xcb_res_query_client_pixmap_bytes(m_c, base), nullptr)) {
                total[QStringLiteral("pixmap bytes")] += (static_cast<long long>(bytes->bytes_overflow) << 32) + bytes->bytes;
                std::free(bytes);
            }
        }
        std::free(clients);
        return total;
    }

private:
    std::optional<pid_t> clientPid(std::uint32_t base)
    {
        const xcb_res_client_id_spec_t spec{base, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto *ids = xcb_res_query_client_ids_reply(m_c, xcb_res_query_client_ids(m_c, 1, &spec), nullptr);
        std::optional<pid_t> pid;
        if (!ids)
            return pid;
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
                pid = pid_t(*xcb_res_client_id_value_value(it.data));
        }
        std::free(ids);
        return pid;
    }
    QString atomName(xcb_atom_t atom)
    {
        auto *reply = xcb_get_atom_name_reply(m_c, xcb_get_atom_name(m_c, atom), nullptr);
        QString name;
        if (reply) {
            name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
            std::free(reply);
        }
        return name;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root = 0;
};

struct Reading {
    ProcessSample process;
    std::map<QString, long long> x;
};

TEST(Switches, ThousandsOfSwitchesThroughX11KeepMemoryDescriptorsAndXResourcesFlat)
{
    adoptOrphans();
    XSession x;
    if (!x.ready())
        VEXLO_MISSING("Xvfb and openbox are needed (scripts/install-deps.sh): " << x.problem().toStdString());
    XClient keyboard(x.display());
    ASSERT_TRUE(keyboard.ok());
    PrivateBus bus;
    TempHome home;
    installBrowsers(home, {kOpera});
    StandIn browser({.place = home, .bus = bus.address(), .kind = kOpera, .hostLog = home.file(QStringLiteral("host.log")),
                     .window = true, .environment = {QStringLiteral("DISPLAY=") + x.display()}});
    const std::optional<pid_t> host = browser.host();
    ASSERT_TRUE(host) << browser.process().log().toStdString();
    ASSERT_TRUE(browser.waitForReceived("registered", 1)) << browser.hostLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return browser.hostLog().contains(QStringLiteral("Event tap setup complete (we are the leader)")); }))
        << browser.hostLog().toStdString();
    static const QRegularExpression windowLine(QStringLiteral("window (\\d+)"));
    const QString window = windowLine.match(browser.process().log()).captured(1);
    ASSERT_TRUE(waitUntil([&] {
        return x.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}).has_value();
    }));

    const int switches = scaled(10000, 1000);
    const int warmUp = std::min(switches / 4, 100);
    int shown = 0;
    // One switch: Control down, Tab, and Control up at once, or (every
    // eighth) held until the strip shows, then stepped through with Tab
    // and Shift+Tab. The next starts once the extension has had the end.
    const auto oneSwitch = [&](int index) {
        const int ends = browser.received("end_switch");
        keyboard.key(kControl, true);
        keyboard.key(kTab, true);
        keyboard.key(kTab, false);
        if (index % 8 == 7) {
            const int reveals = browser.received("request_show_ui");
            if (!browser.waitForReceived("request_show_ui", reveals + 1))
                return false;
            ++shown;
            for (int step = 0; step < 3; ++step) {
                const bool back = step == 2;
                const int cycles = browser.received(back ? "cycle_prev" : "cycle_next");
                if (back)
                    keyboard.key(kShift, true);
                keyboard.key(kTab, true);
                keyboard.key(kTab, false);
                if (back)
                    keyboard.key(kShift, false);
                if (!browser.waitForReceived(back ? "cycle_prev" : "cycle_next", cycles + 1))
                    return false;
            }
        }
        keyboard.key(kControl, false);
        return browser.waitForReceived("end_switch", ends + 1);
    };
    // Read with nothing on screen: once the last switch's strip is gone and
    // what the X server holds for the host has stopped changing. The memory
    // a hidden strip leaves is given back from the host's main queue, later
    // on a busy machine: the lowest of the samples over at least a second
    // is the reading (what leaks stays in every sample).
    const auto quietReading = [&] {
        std::map<QString, long long> before = keyboard.resourcesOf(*host), now;
        ProcessSample process = sampleProcess(*host);
        for (int i = 0; i < 20; ++i, before = now) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            browser.received("end_switch");
            now = keyboard.resourcesOf(*host);
            if (ProcessSample sample = sampleProcess(*host); sample.privateKiB < process.privateKiB)
                process = std::move(sample);
            if (i >= 3 && now == before)
                break;
        }
        return Reading{process, now};
    };

    std::optional<Reading> first;
    int firstAt = 0;
    const auto started = Clock::now();
    for (int i = 0; i < switches; ++i) {
        ASSERT_TRUE(oneSwitch(i)) << "switch " << i << " did not come through\n" << browser.hostLog().right(3000).toStdString()
                                  << "\nthe browser received:\n" << browser.process().log().right(1000).toStdString();
        // After the first switches, and once what the host does at start
        // (the browser list's download among it) is over.
        if (!first && i + 1 >= warmUp && Clock::now() - started > std::chrono::seconds(5)) {
            first = quietReading();
            firstAt = i + 1;
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const Reading last = quietReading();
    ASSERT_TRUE(first && first->process.alive && last.process.alive);

    std::printf("%d switches (%d with the strip shown) in %lld ms; after the first %d:\n", switches, shown,
                static_cast<long long>(took.count()), firstAt);
    std::printf("  host private memory %+lld KiB (%lld KiB), descriptors %+d (%d), threads %+d (%zu)\n",
                last.process.privateKiB - first->process.privateKiB, last.process.privateKiB,
                last.process.descriptors - first->process.descriptors, last.process.descriptors,
                int(last.process.threads.size()) - int(first->process.threads.size()), last.process.threads.size());
    std::printf("  X server for the host:");
    for (const auto &[type, count] : last.x) {
        const auto before = first->x.find(type);
        std::printf(" %s %lld (%+lld)", qPrintable(type), count, count - (before == first->x.end() ? 0 : before->second));
    }
    std::printf("\n");

    EXPECT_EQ(browser.received("end_switch"), switches);
    EXPECT_LE(last.process.privateKiB - first->process.privateKiB, 2048);
    EXPECT_LE(std::abs(last.process.descriptors - first->process.descriptors), 2);
    EXPECT_TRUE(threadsFlat(first->process, last.process));
    for (const char *type : {"WINDOW", "PIXMAP", "GC", "PICTURE"}) {
        const auto before = first->x.find(QLatin1String(type));
        const auto after = last.x.find(QLatin1String(type));
        EXPECT_EQ(after == last.x.end() ? 0 : after->second, before == first->x.end() ? 0 : before->second) << type;
    }
    EXPECT_LE(last.x.count(QStringLiteral("pixmap bytes")) ? last.x.at(QStringLiteral("pixmap bytes")) : 0,
              (first->x.count(QStringLiteral("pixmap bytes")) ? first->x.at(QStringLiteral("pixmap bytes")) : 0) + 1024 * 1024);
    EXPECT_TRUE(faultLines(browser.hostLog()).isEmpty()) << faultLines(browser.hostLog()).join('\n').toStdString();

    browser.kill();
    reap(*host);
}

} // namespace
