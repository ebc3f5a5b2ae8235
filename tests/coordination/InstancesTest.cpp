// SPDX-License-Identifier: MIT
// Real vexlo instances on one private session bus, each played by a harness
// that registers a browser for it.
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include "config/BrowserConfigManager.h"
#include "platform/dbus/DBusNotificationCenter.h"
#include "platform/fakes/FakeHttpClient.h"
#include "platform/fakes/FakeScheduler.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

using namespace vexlo;
using namespace vexlo::test;

namespace {

using Clock = std::chrono::steady_clock;
using Instance = std::unique_ptr<HostProcess>;

// Runs whole host processes that share one temporary home and one private bus, and judges them
// from outside by their log lines, the frames they write and the process ids in two lock files.
// start() takes an instance through the full registration, while spawn() returns at once so that
// many can race. The event tap and the update check are elected separately, so after a leader
// leaves, its two roles may go to different followers. Timing checks use real time, and the log
// texts below must follow the host's wording.
const QString kStarted = QStringLiteral("Starting NSApplication run loop");
// Matches the election line at startup as well as the one after a takeover, because both end the
// same way. The update role differs: "are the update check leader" appears at startup, and a
// takeover logs "Took over as update check leader", which the tests search for separately.
const QString kTapLeader = QStringLiteral("are now the event tap leader");
const QString kUpdateLeader = QStringLiteral("are the update check leader");
const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kBrave = QStringLiteral("com.brave.Browser");
const QString kEdge = QStringLiteral("com.microsoft.edgemac");

class InstancesTest : public ::testing::Test {
protected:
    Instance spawn()
    {
        // All instances of a test get the same home and bus. That is what makes them compete for
        // the same lock files and hear each other's resignations.
        HostProcess::Options o;
        o.home = home.home();
        o.busAddress = bus.address();
        return std::make_unique<HostProcess>(o);
    }

    // Starts an instance and registers `bundleId` for it, as the extension does.
    Instance start(const QString &bundleId)
    {
        Instance host = spawn();
        // EXPECT is used here because ASSERT returns without a value and does not compile in a
        // function that returns an Instance.
        const auto ready = host->waitForAction("ready", 10s);
        EXPECT_TRUE(ready) << host->log().toStdString();
        host->writeFrame({{"action", "register"}, {"bundleId", bundleId}});
        EXPECT_TRUE(host->waitForAction("registered", 10s)) << host->log().toStdString();
        // Tests read the election lines right after start() without another wait, so this wait is
        // what makes those lines certain to be there.
        EXPECT_TRUE(host->waitForLog(kStarted, 10s));
        return host;
    }

    // Another client of the bus posts a notification.
    void emitNotification(const QString &name, const QString &userInfo = QStringLiteral("@a{sv} {}"))
    {
        QProcess gdbus;
        // Copies the caller's environment so gdbus is still found, then replaces the bus address;
        // otherwise the signal would go to the desktop session's bus.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        gdbus.setProcessEnvironment(env);
        // userInfo is GVariant text. An empty dictionary has to be written with its type, "@a{sv}
        // {}", since a bare "{}" gives gdbus nothing to infer the type from.
        gdbus.start("gdbus", {"emit", "--session", "--object-path", "/com/vexlo", "--signal",
                              "com.vexlo.Events.Notification", name, userInfo});
        // ASSERT leaves this helper alone. The calling test goes on, though it is already marked
        // as failed.
        ASSERT_TRUE(gdbus.waitForFinished(5000));
        ASSERT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    }

    QByteArray lockFile(const char *name) const
    {
        QFile file(home.file(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    static int countLogging(const std::vector<HostProcess *> &hosts, const QString &text)
    {
        // Counts hosts, not lines: an instance that logged the text twice still adds one.
        int count = 0;
        for (HostProcess *host : hosts)
            count += host->log().contains(text) ? 1 : 0;
        return count;
    }

    // Waits until one of the hosts logs the text; returns it.
    static HostProcess *firstToLog(const std::vector<HostProcess *> &hosts, const QString &text,
                                   std::chrono::milliseconds limit)
    {
        // Scans all hosts without waiting, then pauses up to 10 ms on the first one and scans
        // again. If several have logged the text by the time of a scan, the earliest in the list
        // is returned, and nullptr means the limit passed.
        const auto deadline = Clock::now() + limit;
        do {
            for (HostProcess *host : hosts) {
                if (host->waitForLog(text, 0ms))
                    return host;
            }
            hosts.front()->waitForLog(text, 10ms);
        } while (Clock::now() < deadline);
        return nullptr;
    }

    // Belongs to the fixture, so the home and the bus outlive the instances, which are local to
    // each test.
    TempHome home;
    PrivateBus bus;
};

TEST_F(InstancesTest, ThreeInstancesHaveOneLeaderPerRoleAndTakeOver)
{
    // start() returns after the run loop began, so the three come up one after another and the
    // first finds both locks free.
    Instance a = start(kChrome);
    Instance b = start(kBrave);
    Instance c = start(kEdge);
    const std::vector<HostProcess *> all{a.get(), b.get(), c.get()};
    EXPECT_EQ(countLogging(all, kTapLeader), 1);
    EXPECT_EQ(countLogging(all, kUpdateLeader), 1);
    ASSERT_TRUE(a->log().contains(kTapLeader)) << "the first to start leads";
    EXPECT_TRUE(b->log().contains(QStringLiteral("Another Vexlo instance (PID %1) owns the event tap, we (PID %2) will listen only")
                                      .arg(a->pid())
                                      .arg(b->pid())));
    EXPECT_TRUE(c->log().contains("Not the update check leader, skipping periodic checks"));
    EXPECT_EQ(lockFile(".vexlo_eventtap.lock"), QByteArray::number(a->pid()));
    EXPECT_EQ(lockFile(".vexlo_updatechecker.lock"), QByteArray::number(a->pid()));

    // SIGTERM: the leader resigns both roles and one follower takes each within a second.
    const auto terminated = Clock::now();
    a->signal(SIGTERM);
    const std::vector<HostProcess *> followers{b.get(), c.get()};
    HostProcess *tapLeader = firstToLog(followers, kTapLeader, 1s);
    HostProcess *updateLeader = firstToLog(followers, "Took over as update check leader", 1s);
    // The two waits above run one after the other, each with its own second. Measuring from the
    // signal holds both takeovers to one second together.
    const auto tookOver = Clock::now() - terminated;
    ASSERT_TRUE(tapLeader) << b->log().toStdString() << c->log().toStdString();
    ASSERT_TRUE(updateLeader);
    EXPECT_LT(tookOver, 1s);
    EXPECT_EQ(a->waitForExit(2s), 0);
    EXPECT_TRUE(a->log().contains("Cleaned up event tap lock file\n"));
    EXPECT_TRUE(a->log().contains("Posted leader-resigned notification\n"));
    for (HostProcess *follower : followers)
        EXPECT_TRUE(follower->waitForLog("Received leader-resigned notification", 1s));
    EXPECT_EQ(countLogging(followers, kTapLeader), 1);
    EXPECT_EQ(countLogging(followers, "Took over as update check leader"), 1);
    EXPECT_EQ(lockFile(".vexlo_eventtap.lock"), QByteArray::number(tapLeader->pid()));
    EXPECT_EQ(lockFile(".vexlo_updatechecker.lock"), QByteArray::number(updateLeader->pid()));

    // kill -9: no resignation; the remaining follower finds the dead id at its next watch tick.
    HostProcess *survivor = tapLeader == b.get() ? c.get() : b.get();
    const pid_t dead = tapLeader->pid();
    const auto killed = Clock::now();
    tapLeader->signal(SIGKILL);
    // A killed process announces nothing, so the takeover depends on the periodic check of the
    // lock's process id; 5500 ms allows for one full wait between checks.
    ASSERT_TRUE(survivor->waitForLog(QStringLiteral("Detected dead leader (PID %1), attempting to take over").arg(dead), 5500ms))
        << survivor->log().toStdString();
    ASSERT_TRUE(survivor->waitForLog(QStringLiteral("We (PID %1) are now the event tap leader").arg(survivor->pid()), 500ms));
    EXPECT_LT(Clock::now() - killed, 5500ms);
    EXPECT_TRUE(survivor->log().contains(QStringLiteral("Lock file has dead PID %1 - removing stale lock").arg(dead)));
    EXPECT_EQ(lockFile(".vexlo_eventtap.lock"), QByteArray::number(survivor->pid()));
}

TEST_F(InstancesTest, FiftySimultaneousStartsElectExactlyOneLeaderPerRole)
{
    constexpr int kInstances = 50;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Earlier rounds end with kill -9, so every round after the first
        // also finds stale lock files naming dead processes.
        std::vector<Instance> hosts;
        // Launches all fifty before waiting for any of them, so that their elections overlap.
        // start() would line them up one by one.
        for (int i = 0; i < kInstances; ++i)
            hosts.push_back(spawn());
        std::vector<HostProcess *> all;
        for (auto &host : hosts) {
            ASSERT_TRUE(host->waitForLog(kStarted, 30s)) << host->log().toStdString();
            all.push_back(host.get());
        }
        std::vector<pid_t> tapLeaders, updateLeaders;
        for (HostProcess *host : all) {
            if (host->log().contains(kTapLeader))
                tapLeaders.push_back(host->pid());
            if (host->log().contains(kUpdateLeader))
                updateLeaders.push_back(host->pid());
        }
        // ASSERT, because the lock file checks below read element 0 and an empty vector has none.
        ASSERT_EQ(tapLeaders.size(), 1u);
        ASSERT_EQ(updateLeaders.size(), 1u);
        EXPECT_EQ(lockFile(".vexlo_eventtap.lock"), QByteArray::number(tapLeaders[0]));
        EXPECT_EQ(lockFile(".vexlo_updatechecker.lock"), QByteArray::number(updateLeaders[0]));
        // All are signalled before any is waited for. Waiting after each kill would give the
        // remaining ones time to take over from the dead leader.
        for (auto &host : hosts)
            host->signal(SIGKILL);
        // Ends the round with the processes gone, so the ids in the lock files name nothing alive
        // when the next round starts in the same home.
        for (auto &host : hosts)
            host->waitForExit(5s);
    }
}

TEST_F(InstancesTest, EndOfInputResignsBothRolesInOrder)
{
    Instance leader = start(kChrome);
    Instance follower = start(kBrave);
    leader->closeStdin();
    // After the exit the log is complete, so the positions compared below are final.
    EXPECT_EQ(leader->waitForExit(2s), 0);
    const QString log = leader->log();
    const qsizetype cleaned = log.indexOf("Cleaned up event tap lock file\n");
    const qsizetype posted = log.indexOf("Posted leader-resigned notification\n");
    EXPECT_GE(cleaned, 0);
    // indexOf gives -1 for a missing line, so being greater than a valid position also proves that
    // this line exists. The order matters because a follower tries for the lock as soon as it
    // hears the notification and has to find it free.
    EXPECT_GT(posted, cleaned);
    EXPECT_TRUE(follower->waitForLog(QStringLiteral("We (PID %1) are now the event tap leader").arg(follower->pid()), 2s))
        << follower->log().toStdString();
    EXPECT_TRUE(follower->waitForLog("Took over as update check leader", 2s));
    EXPECT_EQ(lockFile(".vexlo_eventtap.lock"), QByteArray::number(follower->pid()));
    EXPECT_EQ(lockFile(".vexlo_updatechecker.lock"), QByteArray::number(follower->pid()));
}

// One notification and the frame it should cause in each instance. userInfo is GVariant text as
// gdbus takes it, and ignoreLine may contain %1, which is replaced by the browser of the instance
// being checked.
struct RoutingRow {
    const char *name;
    const char *notification;
    const char *userInfo;
    // What each instance sends, by its browser; an absent browser sends nothing.
    std::map<QString, QJsonObject> expect;
    const char *ignoreLine; // logged by the instances that do not act, if any
};

TEST_F(InstancesTest, NotificationsReachTheInstancesTheyTarget)
{
    std::map<QString, Instance> hosts;
    for (const QString &browser : {kChrome, kBrave, kEdge})
        hosts[browser] = start(browser);

    const QJsonObject endSwitch{{"action", "end_switch"}};
    // current_window_only is the opposite of combineWindows: false on the bus becomes true in the
    // frame.
    const QJsonObject showUI{{"action", "request_show_ui"}, {"current_window_only", true}};
    const QJsonObject copyUrl{{"action", "copy_url"}};
    // A missing target means different things. ctrlRelease and requestShowUI then reach all three
    // instances, while copyUrl reaches none. Values of the wrong type are not converted: showUI
    // sent as the string 'false' drops the whole notification, and so does a requestShowUI without
    // combineWindows.
    const std::vector<RoutingRow> rows{
        {"ctrlTab for Chrome", "com.vexlo.ctrlTab",
         "{'direction': <'cycle_next'>, 'showUI': <false>, 'combineWindows': <false>, 'targetBrowser': <'com.google.Chrome'>}",
         {{kChrome, QJsonObject{{"action", "cycle_next"}, {"show_ui", false}, {"current_window_only", true}}}},
         "Ignoring ctrl-tab notification - target=com.google.Chrome, we are=%1"},
        {"ctrlTab with showUI as a string", "com.vexlo.ctrlTab",
         "{'direction': <'cycle_next'>, 'showUI': <'false'>, 'combineWindows': <false>, 'targetBrowser': <'com.google.Chrome'>}",
         {}, nullptr},
        {"ctrlRelease for Chrome", "com.vexlo.ctrlRelease", "{'targetBrowser': <'com.google.Chrome'>}",
         {{kChrome, endSwitch}}, nullptr},
        {"ctrlRelease without target", "com.vexlo.ctrlRelease", "@a{sv} {}",
         {{kChrome, endSwitch}, {kBrave, endSwitch}, {kEdge, endSwitch}}, nullptr},
        {"requestShowUI for Brave", "com.vexlo.requestShowUI",
         "{'combineWindows': <false>, 'targetBrowser': <'com.brave.Browser'>}", {{kBrave, showUI}}, nullptr},
        {"requestShowUI without target", "com.vexlo.requestShowUI", "{'combineWindows': <false>}",
         {{kChrome, showUI}, {kBrave, showUI}, {kEdge, showUI}}, nullptr},
        {"requestShowUI without combineWindows", "com.vexlo.requestShowUI", "{'targetBrowser': <'com.brave.Browser'>}",
         {}, nullptr},
        {"copyUrl for Edge", "com.vexlo.copyUrl", "{'targetBrowser': <'com.microsoft.edgemac'>}", {{kEdge, copyUrl}},
         "Ignoring copy-url notification - not our browser"},
        {"copyUrl without target", "com.vexlo.copyUrl", "@a{sv} {}", {}, nullptr},
    };
    // Every instance answers this one; frames arrive in the order of the
    // notifications, so whatever a row made an instance send comes before it.
    const QJsonObject barrier{{"action", "request_show_ui"}, {"current_window_only", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // emitNotification() returns after gdbus has exited, so the row's signal is on the bus
        // before the barrier's is sent.
        emitNotification(row.notification, row.userInfo);
        emitNotification("com.vexlo.requestShowUI", "{'combineWindows': <true>}");
        for (auto &[browser, host] : hosts) {
            SCOPED_TRACE(browser.toStdString());
            QList<QJsonObject> sent;
            for (;;) {
                const auto frame = host->readFrame(5s);
                ASSERT_TRUE(frame) << host->log().toStdString();
                if (*frame == barrier)
                    break;
                sent << *frame;
            }
            const auto expected = row.expect.find(browser);
            // Compares the full list of frames before the barrier, so an answer sent twice fails
            // as well as a missing one.
            EXPECT_EQ(sent, expected == row.expect.end() ? QList<QJsonObject>{} : QList<QJsonObject>{expected->second});
            if (row.ignoreLine && expected == row.expect.end())
                EXPECT_TRUE(host->log().contains(QString::fromLatin1(row.ignoreLine).replace("%1", browser)));
        }
    }
}

TEST_F(InstancesTest, ShortcutsSavedElsewhereAreInForceAfterTheNotification)
{
    Instance host = start(kChrome);

    // The saving instance: the configuration store on its own bus connection.
    {
        // A named connection of its own makes the saver a separate client of the bus, as another
        // instance would be.
        const QString connectionName = QStringLiteral("saver");
        DBusNotificationCenter center(QDBusConnection::connectToBus(bus.address(), connectionName));
        FakeScheduler scheduler;
        FakeHttpClient http;
        // Uses the same home and config folders as the running host, so the file written here is
        // the one the host reloads.
        BrowserConfigManager saver({Folders{home.home(), home.config()}, scheduler, center, http,
                                    QUrl(QStringLiteral("http://127.0.0.1:9"))});
        ShortcutsConfiguration shortcuts;
        shortcuts.tabSwitch = {48, 0x80000};     // Option+Tab
        shortcuts.copyUrl = {9, 0x140000};       // Control+Command+V
        saver.setShortcuts(shortcuts);
        saver.saveShortcuts();
        // Handled after the reload on the instance's main queue: once its line
        // shows, the new shortcuts are in force.
        center.post(QStringLiteral("com.vexlo.copyUrl"), {{"targetBrowser", "com.example.Other"}});
        // Pushes out what is still queued before the connection is closed below.
        center.flush();
        QDBusConnection::disconnectFromBus(connectionName);
    }
    ASSERT_TRUE(host->waitForLog("Received shortcuts-changed notification, reloading", 5s));
    ASSERT_TRUE(host->waitForLog("Ignoring copy-url notification - not our browser", 5s));

    // The labels the instance hands its extension come from the shortcuts in force.
    host->writeFrame({{"action", "register"}, {"bundleId", kChrome}});
    const auto reply = host->waitForAction("registered", 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("shortcuts").toObject(),
              (QJsonObject{{"tabSwitch", ShortcutConfig{48, 0x80000}.displayString()},
                           {"copyUrl", ShortcutConfig{9, 0x140000}.displayString()}}));
    // The comparison above takes its labels from displayString() itself. This one makes sure the
    // label really moved away from Control+Tab, 0x40000.
    EXPECT_NE(reply->value("shortcuts").toObject().value("tabSwitch").toString(), (ShortcutConfig{48, 0x40000}.displayString()));
}

} // namespace
