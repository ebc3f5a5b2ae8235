// SPDX-License-Identifier: MIT
// What every instance does with each notification, on the fake center and
// the virtual clock.
#include "coordination/EventTapLeadership.h"
#include "coordination/NotificationListener.h"
#include "core/Globals.h"
#include "core/OwnerBrowser.h"
#include "platform/fakes/FakeLockFiles.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Remembers the order in which observers are added.
class RecordingCenter final : public NotificationCenter {
public:
    // Keeps a reference and owns nothing, so the wrapped center has to outlive this object; the
    // fixture's member order, center before recording, gives that.
    explicit RecordingCenter(FakeNotificationCenter &inner) : m_inner(inner) {}
    void post(const QString &name, const QVariantMap &userInfo) override { m_inner.post(name, userInfo); }
    void observe(const QString &name, Observer observer) override
    {
        observed << name;
        m_inner.observe(name, std::move(observer));
    }
    QStringList observed;

private:
    FakeNotificationCenter &m_inner;
};

// install() registers the listener's observers on center by way of recording; a test then delivers
// a notification to center and reads the effects from sent, events and log. Deferred work waits
// until the test runs or advances scheduler.
class NotificationListenerTest : public ::testing::Test {
protected:
    // Both flags are globals shared by the tests in this process. They are reset before and after,
    // since a test that wins leadership or raises allowConfigUI would otherwise change how the
    // next one starts.
    void SetUp() override
    {
        isEventTapLeader = false;
        allowConfigUI = false;
    }
    void TearDown() override
    {
        isEventTapLeader = false;
        allowConfigUI = false;
    }

    // Bundle id and process id change in one update and are present or absent together. The id
    // 4083 is the one a row's frontPid must equal to get in_front.
    void setOwner(const std::optional<QString> &bundleId)
    {
        owner.update([&](OwnerBrowser::Snapshot &s) {
            s.ownerBrowserBundleId = bundleId;
            s.ownerBrowserProcessId = bundleId ? std::optional<pid_t>(4083) : std::nullopt;
        });
    }

    void install()
    {
        // The action callbacks just append to sent or events, so the order of calls can be
        // checked. launchedDirectly reads the member when asked, so a test may change it after
        // installing.
        setupNotificationListener({
            .center = recording,
            .scheduler = scheduler,
            .owner = owner,
            .leadership = leadership,
            .send = [this](const QJsonObject &message) { sent << message; },
            .takeOverUpdateChecks = [this] { events << "takeOverUpdateChecks"; },
            .showSetup = [this] { events << QStringLiteral("showSetup allowConfigUI=") + (allowConfigUI ? "true" : "false"); },
            .showExtensionUpdateInstructions = [this] { events << "showExtensionUpdateInstructions"; },
            .launchedDirectly = [this] { return launchedDirectly; },
            .activateApplication = [this] { events << "activate"; },
            .checkForAppUpdatesWithUI = [this] { events << QStringLiteral("checkForAppUpdates@%1").arg(scheduler.now()); },
            .reloadShortcuts = [this] { events << "reloadShortcuts"; },
        });
        // Setup logs a line of its own; dropping it lets tests compare log with just the lines
        // their notifications cause.
        log.clear();
    }

    // Members are built in this order. center takes scheduler, recording takes center, and
    // leadership takes lock, recording and scheduler, so moving one above what it takes would hand
    // over an object not yet constructed.
    FakeScheduler scheduler;
    FakeNotificationCenter center{scheduler};
    RecordingCenter recording{center};
    FakeLockFiles files;
    FakeProcessProbe probe;
    LeaderLock lock{QStringLiteral("/home/user/.vexlo_eventtap.lock"), files, probe};
    EventTapLeadership leadership{lock, recording, scheduler, [] { return true; }};
    OwnerBrowser owner;
    bool launchedDirectly = false;
    QList<QJsonObject> sent;
    QStringList events;
    LogCapture log;
};

TEST_F(NotificationListenerTest, InstallsTheTenObserversInOrderThenLogsAndWatches)
{
    // install() clears log, so a second capture opened beforehand is what keeps the setup line.
    LogCapture startLog;
    install();
    // List equality covers order and count, so a swapped, extra or missing observer fails.
    EXPECT_EQ(recording.observed,
              (QStringList{"com.vexlo.ctrlTab", "com.vexlo.ctrlRelease", "com.vexlo.requestShowUI",
                           "com.vexlo.leaderResigned", "com.vexlo.showConfig", "com.vexlo.copyUrl",
                           "com.vexlo.shortcutsChanged", "com.vexlo.triggerAppUpdate",
                           "com.vexlo.showExtensionUpdate", "com.vexlo.updateCheckerResigned"}));
    EXPECT_EQ(startLog.lines(), QStringList{QStringLiteral("Notification listener setup complete (PID %1, browser=unknown)")
                                                .arg(myProcessId)});
    EXPECT_EQ(files.watchCount(), 1u) << "a follower watches its leader";
}

TEST_F(NotificationListenerTest, LeaderWatchesItsOwnLockFile)
{
    isEventTapLeader = true;
    install();
    EXPECT_EQ(files.watchCount(), 1u);
}

const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kBrave = QStringLiteral("com.brave.Browser");

// One delivery and its outcome. An empty expectSent means nothing is forwarded and an empty
// expectLines means nothing is logged, so a row tells a logged refusal from a silent one.
struct ForwardRow {
    const char *name;
    const char *notification;
    QVariantMap userInfo;
    std::optional<QString> owner;
    QList<QJsonObject> expectSent;
    QStringList expectLines;
};

TEST_F(NotificationListenerTest, ForwardsOnlyWhatTargetsTheOwnerBrowser)
{
    // A complete, valid payload from which the ctrlTab rows change or remove keys. combineWindows
    // comes out inverted: false here is sent as current_window_only true.
    const QVariantMap firstPress{{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", false},
                                 {"targetBrowser", kChrome}};
    // Takes the map by value, so firstPress stays intact and calls can be nested. A {} passed as
    // value is an invalid QVariant and removes the key, while "false" in quotes stores a string to
    // exercise the type check.
    auto with = [](QVariantMap map, const QString &key, const QVariant &value) {
        if (value.isValid())
            map.insert(key, value);
        else
            map.remove(key);
        return map;
    };
    const QJsonObject endSwitch{{"action", "end_switch"}};
    const QJsonObject copyUrl{{"action", "copy_url"}};
    // The notifications differ in how strict they are about the target. ctrlTab and copyUrl need
    // one: without it they are dropped silently, and with a mismatch or an unknown owner they are
    // dropped with a line. ctrlRelease and requestShowUI go through without a target, even before
    // the owner is known, but a mismatch drops them silently. For ctrlRelease a non-string target
    // counts as none. A frontPid of "4083" equals the owner's process id and adds in_front; "4999"
    // is still forwarded, without that key.
    const std::vector<ForwardRow> rows{
        {"ctrlTab for us", "com.vexlo.ctrlTab", firstPress, kChrome,
         {QJsonObject{{"action", "cycle_next"}, {"show_ui", false}, {"current_window_only", true}}},
         {"Received ctrl-tab notification for our browser: direction=cycle_next, showUI=false"}},
        {"ctrlTab backwards showing all windows", "com.vexlo.ctrlTab",
         with(with(with(firstPress, "direction", "cycle_prev"), "showUI", true), "combineWindows", true), kChrome,
         {QJsonObject{{"action", "cycle_prev"}, {"show_ui", true}, {"current_window_only", false}}},
         {"Received ctrl-tab notification for our browser: direction=cycle_prev, showUI=true"}},
        {"ctrlTab from our browser's window", "com.vexlo.ctrlTab", with(firstPress, "frontPid", "4083"), kChrome,
         {QJsonObject{{"action", "cycle_next"}, {"show_ui", false}, {"current_window_only", true}, {"in_front", true}}},
         {"Received ctrl-tab notification for our browser: direction=cycle_next, showUI=false"}},
        {"ctrlTab from another process of the same browser", "com.vexlo.ctrlTab", with(firstPress, "frontPid", "4999"), kChrome,
         {QJsonObject{{"action", "cycle_next"}, {"show_ui", false}, {"current_window_only", true}}},
         {"Received ctrl-tab notification for our browser: direction=cycle_next, showUI=false"}},
        {"ctrlTab for another browser", "com.vexlo.ctrlTab", firstPress, kBrave, {},
         {"Ignoring ctrl-tab notification - target=com.google.Chrome, we are=com.brave.Browser"}},
        {"ctrlTab before the owner is known", "com.vexlo.ctrlTab", firstPress, std::nullopt, {},
         {"Ignoring ctrl-tab notification - target=com.google.Chrome, we are=unknown"}},
        {"ctrlTab without target", "com.vexlo.ctrlTab", with(firstPress, "targetBrowser", {}), kChrome, {}, {}},
        {"ctrlTab without showUI", "com.vexlo.ctrlTab", with(firstPress, "showUI", {}), kChrome, {}, {}},
        {"ctrlTab with showUI as a string", "com.vexlo.ctrlTab", with(firstPress, "showUI", "false"), kChrome, {}, {}},
        {"ctrlTab with a boolean direction", "com.vexlo.ctrlTab", with(firstPress, "direction", true), kChrome, {}, {}},
        {"ctrlTab without user info", "com.vexlo.ctrlTab", {}, kChrome, {}, {}},

        {"ctrlRelease for us", "com.vexlo.ctrlRelease", {{"targetBrowser", kChrome}}, kChrome, {endSwitch},
         {"Received ctrl-release notification"}},
        {"ctrlRelease without user info", "com.vexlo.ctrlRelease", {}, std::nullopt, {endSwitch},
         {"Received ctrl-release notification"}},
        {"ctrlRelease with a non-string target", "com.vexlo.ctrlRelease", {{"targetBrowser", true}}, kBrave,
         {endSwitch}, {"Received ctrl-release notification"}},
        {"ctrlRelease for another browser", "com.vexlo.ctrlRelease", {{"targetBrowser", kChrome}}, kBrave, {}, {}},
        {"ctrlRelease naming a target before the owner is known", "com.vexlo.ctrlRelease",
         {{"targetBrowser", kChrome}}, std::nullopt, {}, {}},

        {"requestShowUI for us", "com.vexlo.requestShowUI", {{"combineWindows", false}, {"targetBrowser", kChrome}},
         kChrome, {QJsonObject{{"action", "request_show_ui"}, {"current_window_only", true}}},
         {"Received request-show-ui notification"}},
        {"requestShowUI without target", "com.vexlo.requestShowUI", {{"combineWindows", true}}, std::nullopt,
         {QJsonObject{{"action", "request_show_ui"}, {"current_window_only", false}}},
         {"Received request-show-ui notification"}},
        {"requestShowUI without combineWindows", "com.vexlo.requestShowUI", {{"targetBrowser", kChrome}}, kChrome, {}, {}},
        {"requestShowUI for another browser", "com.vexlo.requestShowUI",
         {{"combineWindows", false}, {"targetBrowser", kChrome}}, kBrave, {}, {}},

        {"copyUrl for us", "com.vexlo.copyUrl", {{"targetBrowser", kChrome}}, kChrome, {copyUrl},
         {"Received copy-url notification for our browser"}},
        {"copyUrl for another browser", "com.vexlo.copyUrl", {{"targetBrowser", kChrome}}, kBrave, {},
         {"Ignoring copy-url notification - not our browser"}},
        {"copyUrl before the owner is known", "com.vexlo.copyUrl", {{"targetBrowser", kChrome}}, std::nullopt, {},
         {"Ignoring copy-url notification - not our browser"}},
        {"copyUrl without target", "com.vexlo.copyUrl", {}, kChrome, {}, {}},
        {"copyUrl with a target that differs only in case", "com.vexlo.copyUrl",
         {{"targetBrowser", "com.google.chrome"}}, kChrome, {}, {"Ignoring copy-url notification - not our browser"}},
    };
    // One installation serves the whole table, so the listener has to look up the owner at
    // delivery: setOwner() runs after the observers are in place.
    install();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        setOwner(row.owner);
        sent.clear();
        log.clear();
        // The scheduler is not run between delivery and the checks, so forwarding has to be
        // finished when deliver() returns.
        center.deliver(QString::fromLatin1(row.notification), row.userInfo);
        EXPECT_EQ(sent, row.expectSent);
        EXPECT_EQ(log.lines(), row.expectLines);
    }
}

TEST_F(NotificationListenerTest, ThePosterReceivesItsOwnNotification)
{
    setOwner(kChrome);
    install();
    // Poster and listener share this center and the message still arrives, so a process's own
    // notifications are not filtered out. Unlike deliver() in the table, post() is followed by
    // runPending() before the check.
    center.post(QString::fromLatin1(copyUrlNotificationName), {{"targetBrowser", kChrome}});
    scheduler.runPending();
    EXPECT_EQ(sent, (QList<QJsonObject>{QJsonObject{{"action", "copy_url"}}}));
}

TEST_F(NotificationListenerTest, SetupWindowRequestsRunOnTheMainQueue)
{
    install();
    center.deliver(QString::fromLatin1(showConfigNotificationName));
    EXPECT_EQ(log.lines(), QStringList{"Received show-config notification"});
    EXPECT_TRUE(events.isEmpty()) << "deferred to the main queue";
    scheduler.runPending();
    // The flag's value is captured when showSetup is called, so "true" proves that it was raised
    // before the setup window was requested. SetUp() had left it false.
    EXPECT_EQ(events, QStringList{"showSetup allowConfigUI=true"});

    events.clear();
    // Lowered again, since a flag left over from the first request would make the "true" expected
    // below prove nothing.
    allowConfigUI = false;
    log.clear();
    center.deliver(QString::fromLatin1(showExtensionUpdateNotificationName));
    EXPECT_EQ(log.lines(), QStringList{"Received showExtensionUpdate notification"});
    EXPECT_TRUE(events.isEmpty());
    scheduler.runPending();
    EXPECT_EQ(events, (QStringList{"showSetup allowConfigUI=true", "showExtensionUpdateInstructions"}));
}

TEST_F(NotificationListenerTest, AppUpdateIsStartedOnlyByTheDirectlyLaunchedInstance)
{
    install();
    center.deliver(QString::fromLatin1(triggerAppUpdateNotificationName));
    // A full second is longer than the wait seen further down, so a delayed update check would
    // show up here. It also leaves the clock at 1.0.
    scheduler.advance(1.0);
    EXPECT_EQ(log.lines(), QStringList{"Received triggerAppUpdate notification"});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(allowConfigUI);

    launchedDirectly = true;
    center.deliver(QString::fromLatin1(triggerAppUpdateNotificationName));
    // Setup and activation happen inside deliver(), with the flag already raised; the update check
    // alone waits for the clock.
    EXPECT_EQ(events, (QStringList{"showSetup allowConfigUI=true", "activate"}));
    scheduler.advance(0.25);
    EXPECT_EQ(events.size(), 2);
    scheduler.advance(0.25);
    // The clock stood at 1.0 on delivery; the check is absent at 1.25 and has run at 1.0 + 0.25 +
    // 0.25 = 1.5.
    EXPECT_EQ(events.last(), "checkForAppUpdates@1.5");
}

TEST_F(NotificationListenerTest, ShortcutsAndUpdateCheckerEventsReachTheirOwners)
{
    install();
    center.deliver(QString::fromLatin1(shortcutsChangedNotificationName));
    EXPECT_EQ(log.lines(), QStringList{"Received shortcuts-changed notification, reloading"});
    EXPECT_EQ(events, QStringList{"reloadShortcuts"});

    events.clear();
    log.clear();
    center.deliver(QString::fromLatin1(updateCheckerResignedNotificationName));
    EXPECT_EQ(log.lines(), QStringList{"Update checker leader resigned, attempting to take over"});
    // Taking over is delayed: nothing happens in the first quarter second after the resignation,
    // and the call has come by half a second.
    scheduler.advance(0.25);
    EXPECT_TRUE(events.isEmpty());
    scheduler.advance(0.25);
    EXPECT_EQ(events, QStringList{"takeOverUpdateChecks"});
}

TEST_F(NotificationListenerTest, ResignationReachesTheLeadership)
{
    install();
    center.deliver(QString::fromLatin1(leaderResignedNotificationName));
    // A tenth of a second is enough for the take-over here. The flag started false, so the check
    // below shows that the resignation was passed on to leadership.
    scheduler.advance(0.1);
    EXPECT_TRUE(isEventTapLeader);
    EXPECT_EQ(log.lines(), (QStringList{"Received leader-resigned notification",
                                        "We (PID 1000) are now the event tap leader",
                                        "Successfully became new event tap leader after resignation"}));
}

} // namespace
