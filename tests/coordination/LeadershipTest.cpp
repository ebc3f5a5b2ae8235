// SPDX-License-Identifier: MIT
// The keyboard-hook election, its takeovers and its clean-up, on fake files
// and processes and the virtual clock.
#include "coordination/EventTapLeadership.h"
#include "core/Globals.h"
#include "platform/fakes/FakeLockFiles.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Two paths carry the election in these tests: the lock file holds the leader's process id as
// text, while the guard is held by the instance that is claiming or leading. Each test seeds the
// fakes, drives the election, the watch, a resignation or the clean-up, then checks the outcome
// through captured log lines, the file's text, the held claim or the global isEventTapLeader flag.
// Time passes only when a test advances its scheduler, so delays can be checked on both sides of
// their limit.
const QString kLock = QStringLiteral("/home/user/.vexlo_eventtap.lock");
// Must match the name LeaderLock derives from its path, because the tests plant and clear a
// rival's claim under this key in guardHolders.
const QString kGuard = kLock + QStringLiteral(".guard");
constexpr pid_t kMe = 1000;
// The rival's id, which the tests also write as the text "4242". It counts as dead until a test
// inserts it into the probe's alive set.
constexpr pid_t kOther = 4242;

// Wires one instance under test to fakes. Member order matters: references are bound in
// declaration order, so files and probe come before lock, and scheduler before center and
// leadership. Destruction runs in reverse, so leadership goes before the objects it refers to.
class EventTapLeadershipTest : public ::testing::Test {
protected:
    // The flag is a global that outlives the fixture, so it is reset on both sides of a test;
    // otherwise a test that ends as leader would change the next one's start.
    void SetUp() override { isEventTapLeader = false; }
    void TearDown() override { isEventTapLeader = false; }

    FakeLockFiles files;
    FakeProcessProbe probe;
    FakeScheduler scheduler;
    FakeNotificationCenter center{scheduler};
    LeaderLock lock{kLock, files, probe};
    bool tapWorks = true;
    int tapSetups = 0;
    // The callback stands in for installing the keyboard hook: it counts each attempt, successful
    // or not, and tapWorks decides the result. Tests change tapWorks before the takeover that
    // reads it.
    EventTapLeadership leadership{lock, center, scheduler, [this] {
                                      ++tapSetups;
                                      return tapWorks;
                                  }};
    LogCapture log;
};

// LiveVexloGuardFree: the file names a live instance that holds no claim
// (a window between its claim and its write, or an id reused by a newer copy).
enum class Holder { Dead, LiveOther, LiveVexloHoldingGuard, LiveVexloGuardFree };

// One election case: the state of the file and of process 4242 beforehand, then the result, the
// exact log lines in order and the exact bytes left in the file.
struct ElectionRow {
    const char *name;
    std::optional<QByteArray> content; // nothing: no file
    // Takes precedence over content when the row is set up, so the content given beside it is not
    // used.
    bool unreadable;
    // Describes process 4242 only. Dead therefore also fits rows whose file names nobody or names
    // this process.
    Holder holder;
    bool expectLeader;
    QStringList expectLines;
    QByteArray expectFile;
};

// Log lines are compared whole and as ordered lists, so a changed wording, an extra line or a
// swapped order fails the tests.
const QString kWon = QStringLiteral("We (PID 1000) are now the event tap leader");
const QString kCouldNotRead = QStringLiteral("Lock file exists but couldn't read PID - removing");
const QString kDead = QStringLiteral("Lock file has dead PID 4242 - removing stale lock");
const QString kOthersOwn = QStringLiteral("Another Vexlo instance (PID 4242) owns the event tap, we (PID 1000) will listen only");

// Runs the election once for each state of the file. A file that yields no id, or the id of a dead
// or foreign process, is replaced; a live Vexlo instance keeps the lead.
TEST_F(EventTapLeadershipTest, ElectionDecidesFromTheLockFile)
{
    // The parsing rows mark the accepted form: outer whitespace and a leading plus are allowed, so
    // " 4242\n" and "+4242" both give 4242, but "42 42" gives nothing. The range rows sit one step
    // outside 32 bits: 2147483648 is one above the maximum and -2147483649 one below the minimum.
    // Our own id 1000 wins without a stale-lock line, although the probe does not list it as
    // alive.
    const std::vector<ElectionRow> rows{
        {"no file", std::nullopt, false, Holder::Dead, true, {kWon}, "1000"},
        {"unreadable", QByteArray(), true, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"empty", QByteArray(""), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"only whitespace", QByteArray(" \n\t"), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"space and line end around the id", QByteArray(" 4242\n"), false, Holder::Dead, true, {kDead, kWon}, "1000"},
        {"plus sign", QByteArray("+4242"), false, Holder::Dead, true, {kDead, kWon}, "1000"},
        {"inner space", QByteArray("42 42"), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"letters", QByteArray("42ab"), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"sign alone", QByteArray("+"), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"beyond int32", QByteArray("2147483648"), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"below int32", QByteArray("-2147483649"), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"invalid UTF-8", QByteArray("42\xff"), false, Holder::Dead, true, {kCouldNotRead, kWon}, "1000"},
        {"dead process", QByteArray("4242"), false, Holder::Dead, true, {kDead, kWon}, "1000"},
        {"live process that is not Vexlo", QByteArray("4242"), false, Holder::LiveOther, true,
         {QStringLiteral("Lock file has PID 4242 but it's not Vexlo - removing stale lock"), kWon}, "1000"},
        {"live Vexlo instance", QByteArray("4242"), false, Holder::LiveVexloHoldingGuard, false, {kOthersOwn}, "4242"},
        {"live Vexlo written with a line end", QByteArray("4242\n"), false, Holder::LiveVexloHoldingGuard, false,
         {kOthersOwn}, "4242\n"},
        {"live Vexlo without the claim keeps its file", QByteArray("4242"), false, Holder::LiveVexloGuardFree, false,
         {kOthersOwn}, "4242"},
        {"our own id left from an earlier process", QByteArray("1000"), false, Holder::Dead, true, {kWon}, "1000"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // New fakes for each row, because a won election leaves a file and a held claim that would
        // decide the next row.
        FakeLockFiles rowFiles;
        FakeProcessProbe rowProbe;
        LeaderLock rowLock(kLock, rowFiles, rowProbe);
        EventTapLeadership rowLeadership(rowLock, center, scheduler, [] { return true; });
        if (row.unreadable)
            rowFiles.makeUnreadable(kLock);
        else if (row.content)
            rowFiles.put(kLock, *row.content);
        if (row.holder != Holder::Dead)
            rowProbe.alive.insert(kOther);
        // Being alive and being Vexlo are separate facts in the probe. With only the first, the
        // row becomes the live process that is not Vexlo, whose lock is removed as stale.
        if (row.holder == Holder::LiveVexloHoldingGuard || row.holder == Holder::LiveVexloGuardFree)
            rowProbe.vexlo.insert(kOther);
        if (row.holder == Holder::LiveVexloHoldingGuard)
            rowFiles.guardHolders[kGuard] = kOther;
        log.clear();

        EXPECT_EQ(rowLeadership.tryBecomeEventTapLeader(), row.expectLeader);
        EXPECT_EQ(log.lines(), row.expectLines);
        // Compares raw bytes, so the losing row with "4242\n" also proves that the loser did not
        // rewrite the file in a tidier form.
        EXPECT_EQ(rowFiles.text(kLock), row.expectFile);
        // Matters most in the row where the guard is free: the instance could take the claim
        // there, yet must not be holding it after it loses.
        EXPECT_EQ(rowLock.holdsClaim(), row.expectLeader);
        EXPECT_FALSE(isEventTapLeader) << "the caller sets the flag";
    }
}

// Covers two ways to fail: the guard belongs to someone else, or the guard is free but the file
// cannot be written.
TEST_F(EventTapLeadershipTest, ClaimThatCannotBeMadeKeepsTheInstanceFollower)
{
    // Another instance is claiming right now: the guard is taken, the file not yet written.
    files.put(kLock, "77");
    files.guardHolders[kGuard] = kOther;
    EXPECT_FALSE(leadership.tryBecomeEventTapLeader());
    // The file says 77 but the guard's holder is 4242, and the line names 4242: the reported owner
    // comes from the guard here, not from the file's older text.
    EXPECT_EQ(log.lines(), QStringList{kOthersOwn});
    EXPECT_EQ(files.text(kLock), "77") << "a loser never touches the file";

    files.guardHolders.clear();
    log.clear();
    // With the guard free, the election now gets as far as the file: 77 is not alive, so its lock
    // is removed as stale before the write fails.
    files.writeError = QStringLiteral("No space left on device");
    EXPECT_FALSE(leadership.tryBecomeEventTapLeader());
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Lock file has dead PID 77 - removing stale lock"),
                                        QStringLiteral("Failed to write lock file: No space left on device")}));
    EXPECT_FALSE(lock.holdsClaim()) << "a failed write gives the guard back";
}

// Where the system cannot watch the lock file (no inotify), a timer ticks.
TEST_F(EventTapLeadershipTest, WatchTickTakesOverOnlyFromAbsentFileOrDeadLeader)
{
    struct Row {
        const char *name;
        // Runs before the watch starts, so the first tick sees the finished state.
        std::function<void(FakeLockFiles &, FakeProcessProbe &)> arrange;
        bool expectLeader;
        QStringList expectLines;
    };
    const std::vector<Row> rows{
        {"no file", [](FakeLockFiles &, FakeProcessProbe &) {}, true,
         {QStringLiteral("No lock file exists, attempting to become leader"), kWon,
          QStringLiteral("Successfully became event tap leader (no previous lock file)")}},
        {"unreadable file is left alone", [](FakeLockFiles &f, FakeProcessProbe &) { f.put(kLock, "garbage"); }, false, {}},
        {"live pid is left alone, Vexlo or not",
         [](FakeLockFiles &f, FakeProcessProbe &p) {
             f.put(kLock, "4242");
             p.alive.insert(kOther);
         },
         false, {}},
        {"dead pid is taken over", [](FakeLockFiles &f, FakeProcessProbe &) { f.put(kLock, "4242"); }, true,
         {QStringLiteral("Detected dead leader (PID 4242), attempting to take over"), kDead, kWon,
          QStringLiteral("Successfully became event tap leader after detecting dead leader")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp runs once for the whole test, not once for each row, so a takeover in an earlier
        // row must be undone here.
        isEventTapLeader = false;
        FakeLockFiles rowFiles;
        // Forces the timer path; the fakes otherwise offer a watch on the file, which the next
        // test relies on.
        rowFiles.watchUnavailable = true;
        FakeProcessProbe rowProbe;
        FakeScheduler clock;
        LeaderLock rowLock(kLock, rowFiles, rowProbe);
        EventTapLeadership rowLeadership(rowLock, center, clock, [] { return true; });
        row.arrange(rowFiles, rowProbe);
        // Taken before the watch starts, so a change made at start-up would show up as well as one
        // made by the tick.
        const QByteArray before = rowFiles.text(kLock);
        rowLeadership.startLeaderWatch();
        log.clear();

        clock.advance(4.99);
        EXPECT_TRUE(log.lines().isEmpty()) << "the first tick comes after five seconds";
        // Brings the clock to 5.00 seconds, the first tick. A takeover by then has gone through
        // the election too, which is why its lines include kWon between the attempt and the
        // success line.
        clock.advance(0.01);
        EXPECT_EQ(log.lines(), row.expectLines);
        EXPECT_EQ(bool(isEventTapLeader), row.expectLeader);
        if (!row.expectLeader)
            EXPECT_EQ(rowFiles.text(kLock), before);
        // The timer keeps ticking after a takeover; a leader's own live id stops nothing.
        log.clear();
        clock.advance(5.0);
        EXPECT_TRUE(log.lines().isEmpty());
        // Exactly one timer: the tick renews itself, without piling up a second one after a
        // takeover.
        EXPECT_EQ(clock.pendingTimers(), 1u);
    }
}

// With a watch on the lock file nothing runs while nothing changes: a dead
// leader is taken over the moment its process ends, a file that names
// nobody after one watch period (a quitting leader removes its file just
// before it announces its resignation, whose takeover should win), and a
// file nobody could take is looked at again one period later.
TEST_F(EventTapLeadershipTest, WatchTakesOverWhenTheFileOrItsHolderChanges)
{
    const QString kDetected = QStringLiteral("Detected dead leader (PID 4242), attempting to take over");
    const QString kNoFile = QStringLiteral("No lock file exists, attempting to become leader");
    struct Row {
        const char *name;
        std::function<void(FakeLockFiles &, FakeProcessProbe &)> arrange; // before the watch starts
        // Left empty for a row whose file is already stale when the watch starts; the quiet hour
        // is then skipped and the takeover is expected at once.
        std::function<void(FakeLockFiles &, FakeProcessProbe &)> change;  // while it watches
        // Zero means as soon as pending work has run, with no clock time passing. For example, 5.0
        // is checked as silence at 4.99 seconds and a takeover at 5.00.
        double takeoverAfter; // seconds after the change; negative: no takeover
        QStringList expectLines;
    };
    const auto liveLeader = [](FakeLockFiles &f, FakeProcessProbe &p) {
        f.put(kLock, "4242");
        f.guardHolders[kGuard] = kOther;
        p.alive.insert(kOther);
        p.vexlo.insert(kOther);
    };
    // The process is marked dead and its guard freed before the end is reported, so that whatever
    // reacts to the report finds a state it can take over. The id stays in the vexlo set, and the
    // expected line still calls it dead.
    const auto leaderKilled = [](FakeLockFiles &f, FakeProcessProbe &p) {
        p.alive.erase(kOther);
        f.guardHolders.clear();
        f.processEnded(kOther);
    };
    const std::vector<Row> rows{
        {"leader killed", liveLeader, leaderKilled, 0,
         {kDetected, kDead, kWon, QStringLiteral("Successfully became event tap leader after detecting dead leader")}},
        {"file removed, no resignation follows", liveLeader,
         [](FakeLockFiles &f, FakeProcessProbe &) {
             f.guardHolders.clear();
             f.remove(kLock);
         },
         5.0, {kNoFile, kWon, QStringLiteral("Successfully became event tap leader (no previous lock file)")}},
        {"file names a dead process at start", [](FakeLockFiles &f, FakeProcessProbe &) { f.put(kLock, "4242"); }, {}, 0,
         {kDetected, kDead, kWon, QStringLiteral("Successfully became event tap leader after detecting dead leader")}},
        {"garbage written over the file", liveLeader,
         [](FakeLockFiles &f, FakeProcessProbe &) { f.put(kLock, "garbage"); }, -1, {}},
        {"another live process named", liveLeader,
         [](FakeLockFiles &f, FakeProcessProbe &p) {
             p.alive.insert(77);
             f.put(kLock, "77");
         },
         -1, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        isEventTapLeader = false;
        FakeLockFiles rowFiles;
        FakeProcessProbe rowProbe;
        FakeScheduler clock;
        LeaderLock rowLock(kLock, rowFiles, rowProbe);
        EventTapLeadership rowLeadership(rowLock, center, clock, [] { return true; });
        row.arrange(rowFiles, rowProbe);
        rowLeadership.startLeaderWatch();
        log.clear();
        if (row.change) {
            // An hour is 720 watch periods of five seconds, so any leftover polling would show up
            // as a log line or a pending timer.
            clock.advance(3600);
            EXPECT_TRUE(log.lines().isEmpty());
            EXPECT_EQ(clock.pendingTimers(), 0u) << "nothing runs while nothing changes";
            EXPECT_EQ(rowFiles.followed(kLock), std::optional<pid_t>(kOther)) << "the holder's end is a change";
            row.change(rowFiles, rowProbe);
        }
        if (row.takeoverAfter > 0) {
            clock.advance(row.takeoverAfter - 0.01);
            EXPECT_TRUE(log.lines().isEmpty());
            clock.advance(0.01);
        } else {
            // Serves both the immediate takeovers and the rows that expect none; for the latter,
            // the quiet hour further down also rules out a late attempt.
            clock.runPending();
        }
        EXPECT_EQ(log.lines(), row.expectLines);
        // The sign carries the expectation: 0 and 5.0 must end as leader, -1 must not.
        EXPECT_EQ(bool(isEventTapLeader), row.takeoverAfter >= 0);
        log.clear();
        // Once the change is dealt with, the watch must fall silent again, whether this instance
        // now leads or still follows.
        clock.advance(3600);
        EXPECT_TRUE(log.lines().isEmpty());
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

// A claim that could not be made (a full disk) leaves the file naming
// nobody, which no change will report: it is tried again every period
// until it holds.
TEST_F(EventTapLeadershipTest, WatchRetriesAClaimThatFailedUntilItHolds)
{
    files.writeError = QStringLiteral("No space left on device");
    leadership.startLeaderWatch();
    scheduler.advance(5.0);
    const QStringList failed{QStringLiteral("No lock file exists, attempting to become leader"),
                             QStringLiteral("Failed to write lock file: No space left on device")};
    // The whole attempt repeats with the same two lines at 5 and at 10 seconds; once the write
    // error is lifted, the attempt at 15 seconds succeeds.
    EXPECT_EQ(log.lines(), failed);
    log.clear();
    scheduler.advance(5.0);
    EXPECT_EQ(log.lines(), failed);
    files.writeError.reset();
    log.clear();
    scheduler.advance(5.0);
    EXPECT_TRUE(isEventTapLeader);
    EXPECT_EQ(files.text(kLock), "1000");
    scheduler.advance(60);
    // The retry timer ends with success, and from then on the watch alone is enough.
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

// Leadership and a working tap are separate: the claim is won and the flag set even when the tap
// cannot be installed. Only the success line is withheld, and this path logs no failure line of
// its own.
TEST_F(EventTapLeadershipTest, WatchTickWithoutTapStaysLeaderWithoutSuccessLine)
{
    tapWorks = false;
    leadership.startLeaderWatch();
    scheduler.advance(5.0);
    EXPECT_TRUE(isEventTapLeader);
    EXPECT_EQ(tapSetups, 1);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("No lock file exists, attempting to become leader"), kWon}));
}

// Becomes leader through a resignation, which installs the tap once, and only then starts the
// watch. The missing file must be written again without passing through a takeover, so the count
// stays at 1.
TEST_F(EventTapLeadershipTest, LeaderWhoseFileVanishedRestoresItWithoutASecondTap)
{
    leadership.onLeaderResigned();
    scheduler.advance(0.1);
    ASSERT_TRUE(isEventTapLeader);
    leadership.startLeaderWatch();
    files.remove(kLock);
    scheduler.advance(5.0);
    EXPECT_EQ(files.text(kLock), "1000");
    EXPECT_EQ(tapSetups, 1);
}

// A leader elected at start-up watches its own file: deleted or overwritten
// behind its back, it names the leader again within one watch period, once,
// and a follower's next tick finds a live leader and says nothing.
TEST_F(EventTapLeadershipTest, LeaderRestoresItsFileWithinOneWatchPeriod)
{
    isEventTapLeader = leadership.tryBecomeEventTapLeader();
    ASSERT_TRUE(isEventTapLeader);
    leadership.startLeaderWatch();
    // The empty string stands for deletion. Process 4242 is not alive here, so the second case
    // looks like a dead leader's file, yet the leader restores its own id instead of logging a
    // takeover.
    for (const char *replacement : {"", "4242", "garbage"}) {
        SCOPED_TRACE(replacement);
        if (*replacement)
            files.put(kLock, replacement);
        else
            files.remove(kLock);
        log.clear();
        scheduler.advance(5.0);
        EXPECT_EQ(files.text(kLock), "1000");
        // Exactly one line, so neither the detection lines nor kWon may appear: this is a repair,
        // not a new election.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Restored event tap lock file")});
        log.clear();
        scheduler.advance(5.0);
        // The leader's own write must not count as another change to repair, or the watch would
        // keep answering itself.
        EXPECT_TRUE(log.lines().isEmpty());
    }
    EXPECT_EQ(tapSetups, 0) << "restoring installs no tap";
}

TEST_F(EventTapLeadershipTest, ResignationIsTakenOverAfterATenthOfASecond)
{
    files.put(kLock, "4242");
    probe.alive.insert(kOther);
    probe.vexlo.insert(kOther);
    files.guardHolders[kGuard] = kOther;
    // Starts as a true follower, with the rival alive and holding the guard, so the later win can
    // only come from the resignation.
    ASSERT_FALSE(leadership.tryBecomeEventTapLeader());

    // The leader resigns: file gone, guard released, notification delivered.
    files.remove(kLock);
    files.guardHolders.clear();
    log.clear();
    leadership.onLeaderResigned();
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Received leader-resigned notification")});
    // Half of the 0.1 second delay: the notification alone must not make this instance leader.
    scheduler.advance(0.05);
    EXPECT_FALSE(isEventTapLeader);
    scheduler.advance(0.05);
    EXPECT_TRUE(isEventTapLeader);
    EXPECT_EQ(tapSetups, 1);
    EXPECT_EQ(files.text(kLock), "1000");
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Received leader-resigned notification"), kWon,
                                        QStringLiteral("Successfully became new event tap leader after resignation")}));

    // A second takeover queued before the first ran finds this instance leading
    // and installs no second tap.
    isEventTapLeader = false;
    // The flag is cleared by hand so that the notification queues a takeover, then set again
    // before the delay ends. The queued step must check the flag when it runs, not only when it
    // was queued.
    leadership.onLeaderResigned();
    isEventTapLeader = true;
    log.clear();
    scheduler.advance(0.1);
    EXPECT_EQ(tapSetups, 1);
    EXPECT_TRUE(lock.holdsClaim());

    // A leader hears its own and others' resignations and does nothing more.
    log.clear();
    leadership.onLeaderResigned();
    scheduler.advance(1.0);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Received leader-resigned notification")});
    EXPECT_EQ(tapSetups, 1);
}

// The counterpart of the watch case without a tap: after a resignation the instance also keeps the
// lead, but here the failure gets a line of its own.
TEST_F(EventTapLeadershipTest, TakeoverWithoutTapLogsTheFailure)
{
    tapWorks = false;
    leadership.onLeaderResigned();
    scheduler.advance(0.1);
    EXPECT_TRUE(isEventTapLeader);
    EXPECT_EQ(log.lines().last(), QStringLiteral("Failed to setup event tap after becoming leader"));
}

TEST_F(EventTapLeadershipTest, CleanupResignsOnlyInTheLeader)
{
    // The file names this process while the flag is false, which shows that clean-up decides by
    // the flag and not by the file's content.
    files.put(kLock, "1000");
    leadership.cleanupEventTapLock();
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(center.posted.isEmpty());
    EXPECT_EQ(files.text(kLock), "1000") << "a follower leaves the file alone even when it names this process";

    files.remove(kLock);
    isEventTapLeader = leadership.tryBecomeEventTapLeader();
    ASSERT_TRUE(isEventTapLeader);
    log.clear();
    leadership.cleanupEventTapLock();
    EXPECT_FALSE(files.exists(kLock));
    EXPECT_TRUE(files.guardHolders.empty()) << "the guard is released once the file is gone";
    // The order matters: the file is removed before the resignation is announced, so a follower
    // that reacts to the notice does not find the old leader's id.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Cleaned up event tap lock file"),
                                        QStringLiteral("Posted leader-resigned notification")}));
    ASSERT_EQ(center.posted.size(), 1);
    EXPECT_EQ(center.posted[0].first, QString::fromLatin1(leaderResignedNotificationName));
    // The second part of the posted entry stays empty: the notification's name alone carries the
    // message.
    EXPECT_TRUE(center.posted[0].second.isEmpty());
    EXPECT_TRUE(isEventTapLeader) << "the process is about to end; the flag stays";
}

} // namespace
