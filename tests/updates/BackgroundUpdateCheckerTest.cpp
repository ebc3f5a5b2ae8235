// SPDX-License-Identifier: MIT
// The update-check election, schedule, takeover and clean-up on the virtual clock.
#include "coordination/NotificationListener.h"
#include "platform/fakes/FakeLockFiles.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/LogCapture.h"
#include "updates/BackgroundUpdateChecker.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

const QString kLock = QStringLiteral("/home/user/.vexlo_updatechecker.lock");
// The fake files keep guard holders by path, so this must be the very path the lock uses for its
// guard.
const QString kGuard = kLock + QStringLiteral(".guard");

// The checker, its lock and the notification center all run on fakes that share one virtual clock,
// so hours pass in a single advance() call. Members are built in this order and destroyed in
// reverse: the checker refers to the lock, center and scheduler, so it has to come after them.
class BackgroundUpdateCheckerTest : public ::testing::Test {
protected:
    // Sets up everything a living leader leaves behind: its PID in the lock file, a running
    // process that is vexlo, and the held guard. A PID in the file alone counts as stale, as
    // StaleFilesAreReplacedSilently shows.
    void holdByLiveInstance(pid_t pid)
    {
        files.put(kLock, QByteArray::number(pid));
        probe.alive.insert(pid);
        probe.vexlo.insert(pid);
        files.guardHolders[kGuard] = pid;
    }

    FakeLockFiles files;
    FakeProcessProbe probe;
    FakeScheduler scheduler;
    FakeNotificationCenter center{scheduler};
    LeaderLock lock{kLock, files, probe};
    // The virtual time of each check, in seconds.
    std::vector<double> checks;
    std::unique_ptr<BackgroundUpdateChecker> checker = std::make_unique<BackgroundUpdateChecker>(
        lock, center, scheduler, [this] { checks.push_back(scheduler.now()); });
    LogCapture log;
};

TEST_F(BackgroundUpdateCheckerTest, LeaderChecksAfterThirtySecondsThenEveryFourHours)
{
    checker->startPeriodicChecks();
    EXPECT_TRUE(checker->isUpdateCheckLeader);
    EXPECT_EQ(log.lines(), QStringList{"We (PID 1000) are the update check leader"});
    EXPECT_EQ(files.text(kLock), "1000");

    scheduler.advance(29.9);
    EXPECT_TRUE(checks.empty());
    scheduler.advance(0.1);
    // The clock goes from 30 to 28830. The repeats count from the start, not from the first check,
    // so they fall at 14400 and 28800, not at 14430 and 28830.
    scheduler.advance(2 * 14400.0);
    EXPECT_EQ(checks, (std::vector<double>{30.0, 14400.0, 28800.0}));
}

TEST_F(BackgroundUpdateCheckerTest, FollowerNeverChecks)
{
    holdByLiveInstance(4242);
    checker->startPeriodicChecks();
    EXPECT_FALSE(checker->isUpdateCheckLeader);
    EXPECT_EQ(log.lines(), QStringList{"Not the update check leader, skipping periodic checks"});
    scheduler.advance(3 * 14400.0);
    EXPECT_TRUE(checks.empty());
    EXPECT_EQ(files.text(kLock), "4242");
}

TEST_F(BackgroundUpdateCheckerTest, StaleFilesAreReplacedSilently)
{
    // One text that is no PID, and one PID that the probe does not know as alive.
    for (const QByteArray &stale : {QByteArray("nonsense"), QByteArray("4242")}) {
        files.put(kLock, stale);
        BackgroundUpdateChecker fresh(lock, center, scheduler, [] {});
        log.clear();
        EXPECT_TRUE(fresh.tryBecomeUpdateCheckLeader()) << stale.constData();
        EXPECT_EQ(log.lines(), QStringList{"We (PID 1000) are the update check leader"});
        // All rounds share this lock, so it is given up before the next stale file is put in
        // place.
        lock.resign();
    }
}

TEST_F(BackgroundUpdateCheckerTest, TakeoverAfterResignationStartsTheSchedule)
{
    holdByLiveInstance(4242);
    checker->startPeriodicChecks();
    // The leader resigns: file removed, guard released.
    files.remove(kLock);
    // Both traces of the old leader have to go: the file and the guard it held.
    files.guardHolders.clear();
    log.clear();

    checker->takeOverAfterResignation();
    EXPECT_TRUE(checker->isUpdateCheckLeader);
    EXPECT_EQ(log.lines(), (QStringList{"We (PID 1000) are the update check leader", "Took over as update check leader"}));
    scheduler.advance(30.0);
    EXPECT_EQ(checks, std::vector<double>{30.0});

    log.clear();
    checker->takeOverAfterResignation();
    EXPECT_TRUE(log.lines().isEmpty()) << "a leader does not take over again";
}

TEST_F(BackgroundUpdateCheckerTest, TakeoverLosingTheRaceStaysQuiet)
{
    holdByLiveInstance(4242);
    checker->takeOverAfterResignation();
    EXPECT_FALSE(checker->isUpdateCheckLeader);
    // Unlike startPeriodicChecks(), a failed takeover does not log that this instance is a
    // follower.
    EXPECT_TRUE(log.lines().isEmpty());
    scheduler.advance(60.0);
    EXPECT_TRUE(checks.empty());
}

TEST_F(BackgroundUpdateCheckerTest, CleanupResignsOnlyInTheLeader)
{
    holdByLiveInstance(4242);
    checker->startPeriodicChecks();
    checker->cleanupUpdateCheckLock();
    EXPECT_TRUE(center.posted.isEmpty());
    EXPECT_EQ(files.text(kLock), "4242");

    // With no file and no guard holder left, the same checker can win the election on its second
    // start.
    files.files.clear();
    files.guardHolders.clear();
    checker->startPeriodicChecks();
    log.clear();
    checker->cleanupUpdateCheckLock();
    EXPECT_FALSE(files.exists(kLock));
    EXPECT_TRUE(files.guardHolders.empty());
    EXPECT_TRUE(log.lines().isEmpty());
    // Stops the test here if nothing was posted, as the next line reads the first entry.
    ASSERT_EQ(center.posted.size(), 1);
    EXPECT_EQ(center.posted[0].first, QString::fromLatin1(updateCheckerResignedNotificationName));
}

TEST_F(BackgroundUpdateCheckerTest, ScheduleStopsActingWhenLeadershipOrCheckerIsGone)
{
    checker->startPeriodicChecks();
    // The schedule is already running, so this shows that the flag is looked at when a check comes
    // due, not only at the start.
    checker->isUpdateCheckLeader = false;
    scheduler.advance(30.0);
    EXPECT_TRUE(checks.empty());

    // Leadership is restored first, so that only the checker's destruction can explain the missing
    // checks. The clock then goes from 30 to 14430, past the repeat due at 14400.
    checker->isUpdateCheckLeader = true;
    checker.reset();
    scheduler.advance(14400.0);
    EXPECT_TRUE(checks.empty());
}

} // namespace
