// SPDX-License-Identifier: MIT
// The kernel claim behind leadership, the lock-file operations and the
// process probe, on a real file system and real processes.
#include "platform/system/LockFiles.h"
#include "platform/system/ProcessProbe.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::test;
using namespace std::chrono_literals;

namespace {

class LinuxLockFilesTest : public ::testing::Test {
protected:
    QString guard() const { return home.file(".vexlo_eventtap.lock.guard"); }

    // A child that takes the claim, reports through the pipe, then runs `then`.
    pid_t childClaiming(const std::function<void()> &then)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            LinuxLockFiles files;
            auto attempt = files.tryClaim(guard(), ::getpid());
            const char ok = attempt.claim ? '1' : '0';
            [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
            attempt.claim.release(); // keep it for the rest of the child's life
            then();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = 0;
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(ok, '1');
        return child;
    }

    // Polls until this process can take the claim; false when it never could.
    bool claimableWithin(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (auto attempt = files.tryClaim(guard(), ::getpid()); attempt.claim)
                return true;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    TempHome home;
    LinuxLockFiles files;
};

TEST_F(LinuxLockFilesTest, ClaimIsExclusiveAndNamesItsHolder)
{
    auto first = files.tryClaim(guard(), ::getpid());
    ASSERT_TRUE(first.claim);
    // A second open file description conflicts even inside one process.
    const auto second = files.tryClaim(guard(), 4242);
    EXPECT_FALSE(second.claim);
    EXPECT_TRUE(second.error.isEmpty());
    EXPECT_EQ(second.holder, ::getpid());

    first.claim.reset();
    EXPECT_TRUE(files.tryClaim(guard(), ::getpid()).claim) << "released with the object";
    QFile leftover(guard());
    ASSERT_TRUE(leftover.open(QIODevice::ReadOnly));
    EXPECT_TRUE(leftover.readAll().isEmpty()) << "a released guard names nobody";
}

TEST_F(LinuxLockFilesTest, KernelReleasesTheClaimOfAKilledHolder)
{
    const pid_t child = childClaiming([] { ::pause(); });
    const auto busy = files.tryClaim(guard(), ::getpid());
    EXPECT_FALSE(busy.claim);
    EXPECT_EQ(busy.holder, child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(claimableWithin(2s));
}

TEST_F(LinuxLockFilesTest, ProgramsStartedByTheHolderDoNotInheritTheClaim)
{
    // The child execs into a long sleep while "holding" the claim: only a
    // descriptor without close-on-exec would keep it locked.
    const pid_t child = childClaiming([] { ::execl("/bin/sleep", "sleep", "30", nullptr); });
    const bool freed = claimableWithin(2s);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(freed);
}

TEST_F(LinuxLockFilesTest, LockFileIsReadWrittenWholeAndRemoved)
{
    const QString lock = home.file(".vexlo_eventtap.lock");
    EXPECT_EQ(files.read(lock).status, LockFiles::ReadStatus::Missing);
    EXPECT_EQ(files.writeAtomically(lock, "4242"), std::nullopt);
    const auto content = files.read(lock);
    EXPECT_EQ(content.status, LockFiles::ReadStatus::Read);
    EXPECT_EQ(content.bytes, "4242");
    EXPECT_EQ(files.writeAtomically(lock, "77"), std::nullopt);
    EXPECT_EQ(files.read(lock).bytes, "77");
    files.remove(lock);
    EXPECT_EQ(files.read(lock).status, LockFiles::ReadStatus::Missing);

    // A lock file that exists but cannot be read, and one that cannot be written.
    ASSERT_TRUE(QDir(home.home()).mkdir(".vexlo_eventtap.lock"));
    EXPECT_EQ(files.read(lock).status, LockFiles::ReadStatus::Failed);
    const auto error = files.writeAtomically(home.file("missing-folder/.lock"), "1");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
}

// A pid that surely names no process: a child that has been collected.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Odd things at the lock file's and the guard's paths. None may block, none
// may be followed to a file of the user's, none may cost memory of its size.
TEST_F(LinuxLockFilesTest, HostileFilesAtTheLockAndGuardPaths)
{
    const QString lock = home.file(".vexlo_eventtap.lock");
    const QString userFile = home.file("notes.txt");
    const auto mkfifo = [](const QString &path) { ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0); };
    struct Row {
        const char *name;
        std::function<void()> plant;
        LockFiles::ReadStatus read;
        bool claimable;
    };
    const std::vector<Row> rows{
        {"fifo_lock", [&] { mkfifo(lock); }, LockFiles::ReadStatus::Failed, true},
        {"fifo_guard", [&] { mkfifo(guard()); }, LockFiles::ReadStatus::Missing, false},
        {"lock_links_to_user_file", [&] { ASSERT_TRUE(QFile::link(userFile, lock)); }, LockFiles::ReadStatus::Failed, true},
        {"guard_links_to_user_file", [&] { ASSERT_TRUE(QFile::link(userFile, guard())); }, LockFiles::ReadStatus::Missing, false},
        {"guard_dangling_link", [&] { ASSERT_TRUE(QFile::link(home.file("created"), guard())); }, LockFiles::ReadStatus::Missing, false},
        {"lock_of_100_MB",
         [&] {
             writeBytes(lock, "42");
             ASSERT_EQ(::truncate(lock.toLocal8Bit().constData(), 100 * 1000 * 1000), 0);
         },
         LockFiles::ReadStatus::Failed, true},
        {"lock_at_the_cap", [&] { writeBytes(lock, QByteArray(kLockFileCap - 2, ' ') + "42"); }, LockFiles::ReadStatus::Read, true},
        {"lock_one_past_the_cap", [&] { writeBytes(lock, QByteArray(kLockFileCap - 1, ' ') + "42"); }, LockFiles::ReadStatus::Failed, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString &path : {lock, guard(), userFile, home.file("created")})
            QFile::remove(path);
        writeBytes(userFile, "keep me");
        row.plant();
        EXPECT_EQ(files.read(lock).status, row.read);
        auto attempt = files.tryClaim(guard(), ::getpid());
        EXPECT_EQ(attempt.claim != nullptr, row.claimable);
        EXPECT_EQ(attempt.error.isEmpty(), row.claimable) << attempt.error.toStdString();
        attempt.claim.reset();
        // Replacing the lock file replaces whatever is at its path, never a link's target.
        EXPECT_EQ(files.writeAtomically(lock, "4242"), std::nullopt);
        EXPECT_EQ(files.read(lock).bytes, "4242");
        QFile user(userFile);
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        EXPECT_EQ(user.readAll(), "keep me");
        EXPECT_FALSE(QFile::exists(home.file("created")));
    }
}

// A writer killed between creating its temporary and renaming it leaves the
// temporary behind; the next write removes it, unless its writer still runs.
TEST_F(LinuxLockFilesTest, NextWriteRemovesTemporariesOfDeadWriters)
{
    const QString lock = home.file(".vexlo_eventtap.lock");
    const QString stale = lock + QStringLiteral(".tmp-%1-a1b2c3").arg(deadPid());
    const QString live = lock + QStringLiteral(".tmp-%1-d4e5f6").arg(::getpid());
    const QString other = home.file(".vexlo_updatechecker.lock") + QStringLiteral(".tmp-%1-a1b2c3").arg(deadPid());
    const QString unrelated = lock + QStringLiteral(".tmp-notapid-a1b2c3");
    for (const QString &path : {stale, live, other, unrelated})
        writeBytes(path, "1");
    EXPECT_EQ(files.writeAtomically(lock, "4242"), std::nullopt);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(live));
    EXPECT_TRUE(QFile::exists(other)) << "another file's temporaries wait for its own next write";
    EXPECT_TRUE(QFile::exists(unrelated));
    EXPECT_EQ(QDir(home.home()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// The watch behind leadership: every change of the lock file, and the end
// of the process it follows, is one call on the event loop; what else
// happens in the folder (the debug log, the other role's file) is none.
TEST_F(LinuxLockFilesTest, WatchCallsOnceForEachChangeOfTheFileAndTheEndOfItsHolder)
{
    const QString lock = home.file(".vexlo_eventtap.lock");
    int calls = 0;
    const std::unique_ptr<LockWatch> watch = files.watch(lock, [&] { ++calls; });
    ASSERT_TRUE(watch);
    const auto quietFor = [&](std::chrono::milliseconds span) {
        const int before = calls;
        processEventsUntil([] { return false; }, span);
        return calls == before;
    };
    struct Row {
        const char *name;
        std::function<void()> change;
        bool counts;
    };
    const std::vector<Row> rows{
        {"written", [&] { files.writeAtomically(lock, "4242"); }, true},
        {"replaced", [&] { files.writeAtomically(lock, "4343"); }, true},
        {"overwritten in place", [&] { writeBytes(lock, "garbage"); }, true},
        {"removed", [&] { files.remove(lock); }, true},
        {"made by hand", [&] { writeBytes(lock, "4242"); }, true},
        {"the debug log appended to", [&] { writeBytes(home.file("vexlo_debug.log"), "a line\n"); }, false},
        {"the other role's file replaced", [&] { files.writeAtomically(home.file(".vexlo_updatechecker.lock"), "1"); }, false},
        {"a file of the same name elsewhere", [&] {
             QDir(home.home()).mkpath("sub");
             writeBytes(home.file("sub/.vexlo_eventtap.lock"), "1");
         }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const int before = calls;
        row.change();
        if (row.counts)
            EXPECT_TRUE(processEventsUntil([&] { return calls > before; }));
        EXPECT_TRUE(quietFor(100ms));
        EXPECT_EQ(calls, before + (row.counts ? 1 : 0));
    }

    // The holder: nothing while it runs, one call when it ends (before its
    // parent has collected it), one at once for a process already gone.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::pause();
        ::_exit(0);
    }
    watch->follow(holder);
    EXPECT_TRUE(quietFor(200ms));
    int before = calls;
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(processEventsUntil([&] { return calls > before; }));
    EXPECT_TRUE(quietFor(100ms));
    EXPECT_EQ(calls, before + 1);
    ::waitpid(holder, nullptr, 0);
    before = calls;
    watch->follow(deadPid());
    EXPECT_TRUE(processEventsUntil([&] { return calls > before; }));
    watch->follow(std::nullopt);
    EXPECT_TRUE(quietFor(100ms));
    EXPECT_EQ(calls, before + 1);
}

TEST(LinuxProcessProbe, TellsLiveVexloInstancesFromOthers)
{
    LinuxProcessProbe probe;
    EXPECT_EQ(probe.currentPid(), ::getpid());
    EXPECT_TRUE(probe.isAlive(::getpid()));
    // Our own executable counts as "this program".
    EXPECT_TRUE(probe.isVexloInstance(::getpid()));

    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    // Wait for the exec so the child no longer runs our image.
    for (int i = 0; i < 200 && executableFileName(QStringLiteral("/proc/%1/exe").arg(sleeper)) != "sleep"; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(probe.isAlive(sleeper));
    EXPECT_FALSE(probe.isVexloInstance(sleeper));
    ::kill(sleeper, SIGKILL);
    // Not yet collected: a zombie still answers kill(pid, 0) but is dead.
    siginfo_t info {};
    ::waitid(P_PID, sleeper, &info, WEXITED | WNOWAIT);
    EXPECT_FALSE(probe.isAlive(sleeper));
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_FALSE(probe.isAlive(sleeper));

    // kill() would probe process groups for these; they never name a leader.
    for (const pid_t groupish : {0, -1, -::getpgrp()}) {
        EXPECT_FALSE(probe.isAlive(groupish)) << groupish;
        EXPECT_FALSE(probe.isVexloInstance(groupish)) << groupish;
    }
}

} // namespace
