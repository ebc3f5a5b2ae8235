// SPDX-License-Identifier: MIT
// A copied address outlives the host that copied it: on the real X server,
// the real vexlo hands its clipboard to a clipboard manager as it exits.
#include "support/HostProcess.h"
#include "support/Missing.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>
#include "platform/x11/XcbReply.h"

using namespace vexlo::test;
using vexlo::internAtom;

namespace {

// The smallest clipboard manager: owns CLIPBOARD_MANAGER and, when asked to
// SAVE_TARGETS, copies the clipboard's UTF8_STRING, then answers. A silent
// one never answers.
class ClipboardManager {
public:
    // Connects to the display that DISPLAY names and claims the manager selection before the
    // thread starts, so run() finds the window and the atoms already set.
    explicit ClipboardManager(bool answers) : m_answers(answers)
    {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        m_manager = internAtom(m_c, "CLIPBOARD_MANAGER");
        m_saveTargets = internAtom(m_c, "SAVE_TARGETS");
        m_clipboard = internAtom(m_c, "CLIPBOARD");
        m_utf8 = internAtom(m_c, "UTF8_STRING");
        m_data = internAtom(m_c, "TEST_MANAGER_DATA");
        xcb_set_selection_owner(m_c, m_window, m_manager, XCB_CURRENT_TIME);
        // The claim would otherwise sit in xcb's output buffer: run() flushes only after it has
        // handled an event, and without the claim no request would come.
        xcb_flush(m_c);
        m_thread = std::thread([this] { run(); });
    }
    // The thread uses the connection until it is joined, so the disconnect comes last. The
    // disconnect also destroys the window and with it the ownership, so a later row without a
    // manager does not find this one.
    ~ClipboardManager()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_c);
    }
    QStringList saved() const
    {
        std::lock_guard lock(m_mutex);
        return m_saved;
    }
    int requests() const { return m_requests; }

private:
    void run()
    {
        // Outlives the event it is copied from: that event is freed before the clipboard's text
        // arrives with a later one, and the answer needs these fields.
        xcb_selection_request_event_t pending {};
        while (!m_stop) {
            // The 20 ms limit lets the loop notice m_stop when nothing arrives. The result of poll
            // is ignored because xcb may have queued events while it read a reply, and those no
            // longer show on the descriptor.
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
                // The top bit marks an event sent by another client, as a clipboard owner's
                // SelectionNotify is: 159 & 127 gives 31, XCB_SELECTION_NOTIFY.
                const int type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
                    if (request->selection == m_manager && request->target == m_saveTargets) {
                        ++m_requests;
                        pending = *request;
                        // Only starts the conversion; the text comes with a SelectionNotify,
                        // handled below. A silent manager stops here, so it neither saves nor
                        // answers, though the request has been counted.
                        if (m_answers)
                            xcb_convert_selection(m_c, m_window, m_clipboard, m_utf8, m_data, request->time);
                    }
                } else if (type == XCB_SELECTION_NOTIFY) {
                    const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
                    if (notify->property != XCB_ATOM_NONE) {
                        // Reading with delete set removes the property, ready for the next
                        // conversion. The length counts 4-byte units, so 1 << 20 admits up to 4
                        // MiB.
                        xcb_get_property_reply_t *reply = xcb_get_property_reply(
                            m_c, xcb_get_property(m_c, 1, m_window, m_data, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
                        if (reply) {
                            std::lock_guard lock(m_mutex);
                            m_saved << QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                                         xcb_get_property_value_length(reply));
                        }
                        std::free(reply);
                    }
                    // Echoes the fields of the saved request, by which the requestor can recognise
                    // the answer. It goes out after the text is stored, so a host that exits on
                    // the answer has its address in saved() by then.
                    xcb_selection_notify_event_t answer {};
                    answer.response_type = XCB_SELECTION_NOTIFY;
                    answer.time = pending.time;
                    answer.requestor = pending.requestor;
                    answer.selection = pending.selection;
                    answer.target = pending.target;
                    answer.property = pending.property;
                    xcb_send_event(m_c, 0, pending.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&answer));
                }
                std::free(event);
                xcb_flush(m_c);
            }
        }
    }

    bool m_answers;
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_manager = 0, m_saveTargets = 0, m_clipboard = 0, m_utf8 = 0, m_data = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    QStringList m_saved;
    std::thread m_thread;
};

TEST(ClipboardHandOver, CopiedAddressOutlivesTheHost)
{
    if (qEnvironmentVariable("DISPLAY").isEmpty())
        VEXLO_MISSING("needs an X server (scripts/with-session.sh starts one)");
    struct Row {
        const char *name;
        bool manager;
        // Also the expected outcome: only a manager that answers has the address in the end.
        // Without a manager the value is not looked at.
        bool answers;
    };
    const Row rows[] = {{"manager_takes_it", true, true}, {"silent_manager_costs_the_budget_only", true, false}, {"no_manager", false, false}};
    PrivateBus bus;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ClipboardManager> manager;
        if (row.manager)
            manager = std::make_unique<ClipboardManager>(row.answers);
        TempHome home;
        HostProcess host({.home = home.home(), .busAddress = bus.address()});
        ASSERT_TRUE(host.waitForAction("ready"));
        // The row's name makes the address its own, so one handed over by another host cannot
        // satisfy the check on saved().
        const QString url = QStringLiteral("https://example.com/%1").arg(row.name);
        host.writeFrame(QJsonObject{{"action", "url_copied"}, {"url", url}});
        // The write waits on the main queue, where the end of input's
        // termination request lines up behind it.
        ASSERT_TRUE(host.waitForLog(QStringLiteral("Received URL to copy: https://example.com (%1 characters)").arg(url.size())));
        const auto closed = std::chrono::steady_clock::now();
        host.closeStdin();
        // Waits longer than the 1 s allowed below, so an exit after, say, 1.5 s is reported as
        // slow and still has its exit code checked.
        EXPECT_EQ(host.waitForExit(2s), 0) << host.log().toStdString();
        const auto took = std::chrono::steady_clock::now() - closed;
        EXPECT_LT(took, 1s);
        if (manager) {
            EXPECT_GE(manager->requests(), 1); // hosts of tests running beside us may hand over too
            EXPECT_EQ(manager->saved().contains(url), row.answers) << manager->saved().join('\n').toStdString();
        }
    }
}

// SIGTERM while the end of input is being handled (here while the host waits
// for a manager that never answers, in an event loop that also serves the
// signal): the clean-up runs once, and the leadership is given up once.
TEST(ClipboardHandOver, ASignalDuringTheEndOfInputCleansUpOnce)
{
    if (qEnvironmentVariable("DISPLAY").isEmpty())
        VEXLO_MISSING("needs an X server (scripts/with-session.sh starts one)");
    ClipboardManager silent(false);
    PrivateBus bus;
    TempHome home;
    HostProcess host({.home = home.home(), .busAddress = bus.address()});
    ASSERT_TRUE(host.waitForAction("ready"));
    host.writeFrame(QJsonObject{{"action", "url_copied"}, {"url", "https://example.com/"}});
    ASSERT_TRUE(host.waitForLog("Received URL to copy"));
    host.closeStdin();
    // Without this wait the signal could arrive before the end of input is handled, and the test
    // would see an ordinary termination instead of two overlapping ones.
    ASSERT_TRUE(host.waitForLog("Application will terminate - cleaning up locks"));
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitForExit(2s), 0);
    EXPECT_EQ(host.log().count("Posted leader-resigned notification"), 1) << host.log().toStdString();
}

} // namespace
