// SPDX-License-Identifier: MIT
// Weeks of browser restarts in minutes: stand-in browsers start vexlo through
// its manifest and die of SIGKILL at a random moment (while the host starts,
// during a switch, in the middle of a large thumbnail frame, or idle), two
// at a time beside a browser that lives through many of them, on a private
// bus and X server. VEXLO_SOAK=full runs the 500 sessions a release is
// checked with.
#include "Soak.h"
#include "support/Missing.h"

#include "platform/dbus/DBusNotificationCenter.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

using namespace vexlo;
using namespace vexlo::test;
using namespace vexlo::test::soak;

namespace {

// The values index kMomentNames and Outcome::byMoment, and churn draws them with Moment(between(0,
// 3)), so another moment needs a name, a larger array and a wider draw.
enum class Moment { Handshake, Switch, Frame, Idle };
const char *const kMomentNames[] = {"handshake", "switch", "frame", "idle"};

// Longer than a takeover takes (a tenth of a second for the keyboard, half
// a second for the update checks) on a loaded machine.
constexpr auto kLeaderGrace = std::chrono::seconds(3);

// showUI is false because the callers ask for the window themselves, with a
// com.vexlo.requestShowUI posted after a pause.
QVariantMap ctrlTabFor(const QString &browser)
{
    return {{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", false}, {"targetBrowser", browser}};
}

// The hosts whose browser lives, by pid, with their log files.
class Running {
public:
    // Assigns rather than inserts, so a pid the kernel hands out again is tied to the log of its
    // newest session.
    void add(pid_t host, const QString &log)
    {
        std::lock_guard lock(m_mutex);
        m_logs[host] = log;
    }
    // Called before the browser is killed, so that later snapshots hold only hosts that are
    // expected to live. Erasing a pid that is already gone does nothing; sessions that die in a
    // frame rely on that, since they remove their host twice.
    void remove(pid_t host)
    {
        std::lock_guard lock(m_mutex);
        m_logs.erase(host);
    }
    // With what each has logged so far.
    std::map<pid_t, QString> now() const
    {
        // Only the map is copied under the lock. The files are read after it is released, so large
        // logs do not hold up the threads that add and remove hosts. In the copy each path is then
        // replaced by the text of its file.
        std::map<pid_t, QString> logs;
        {
            std::lock_guard lock(m_mutex);
            logs = m_logs;
        }
        for (auto &[pid, log] : logs) {
            QFile file(log);
            // A log that cannot be opened counts as empty; the host stays in the snapshot.
            log = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }
        return logs;
    }

private:
    mutable std::mutex m_mutex;
    std::map<pid_t, QString> m_logs;
};

// Samples the leaders every 25 ms while it lives: how often there was
// exactly one of each role, the longest stretch without, and how often
// leadership changed hands.
class LeaderWatch {
public:
    // The thread starts inside the initializer list, so everything run() touches must be
    // initialised by then. `running` is kept by reference and must outlive the watch.
    LeaderWatch(const TempHome &home, const Running &running)
        : m_roles(roles(home)), m_thread([this, &running] { run(running); })
    {
    }
    ~LeaderWatch() { stop(); }
    // Can be called more than once: after the first join the thread is no longer joinable. The
    // destructor calls it too, so leaving the test early still ends the thread.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // The sampling thread writes these results without a lock; read them only after stop() has
    // joined it. `settled` counts the samples in which every role had exactly one leader.
    int samples = 0, settled = 0;
    std::map<std::string, std::chrono::milliseconds> longestWithout;
    std::map<std::string, int> handOvers;

private:
    void run(const Running &running)
    {
        // `since` holds the start of the stretch a role is now in without exactly one leader,
        // empty while it has one. `last` holds the pid last seen leading it.
        std::map<std::string, std::optional<Clock::time_point>> since;
        std::map<std::string, std::optional<pid_t>> last;
        while (!m_stop) {
            const std::map<pid_t, QString> now = running.now();
            // With no host expected to live there is nobody to lead, so such a round is not
            // counted as a sample.
            if (!now.empty()) {
                bool all = true;
                for (const Role &role : m_roles) {
                    const bool one = oneLeader(role, now);
                    all = all && one;
                    auto &start = since[role.name];
                    if (one) {
                        start.reset();
                        const std::optional<pid_t> leader = flockHolder(role.lockFile + QStringLiteral(".guard"));
                        // The first leader seen is no hand-over, as there is none before it. Pids
                        // 100, 100, 200 count as one.
                        if (last[role.name] && leader != last[role.name])
                            ++handOvers[role.name];
                        last[role.name] = leader;
                        continue;
                    }
                    // A stretch runs from the first sample that lacks a single leader to the
                    // latest one. If samples at 0, 25 and 50 ms all lack one, the result is about
                    // 50 ms, so gaps shorter than the sampling step can go unseen.
                    if (!start)
                        start = Clock::now();
                    auto &longest = longestWithout[role.name];
                    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *start));
                }
                ++samples;
                settled += all ? 1 : 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    // Keep the thread declared last: members are initialised in this order, and the thread reads
    // both others as soon as it starts.
    std::vector<Role> m_roles;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class Lifecycles : public ::testing::Test {
protected:
    void SetUp() override
    {
        adoptOrphans();
        if (display.display().isEmpty())
            VEXLO_MISSING("Xvfb is needed (scripts/install-deps.sh)");
        installBrowsers(home, {kOpera, kOperaGX});
    }

    // Both kinds of browser share one home and one bus, so their hosts compete for the same leader
    // locks. The log name must end in .log and lie directly in the home folder, or the search for
    // lost lines at the end of the test passes it by.
    StandIn::Options browser(const BrowserKind &kind, const QString &log) const
    {
        return {.place = home, .bus = bus.address(), .kind = kind, .hostLog = home.file(log),
                .environment = {QStringLiteral("DISPLAY=") + display.display()}};
    }

    PrivateDisplay display;
    PrivateBus bus;
    TempHome home;
    Running running;
};

// The mutex guards the fields while the churn threads run; once they are joined the test reads
// them without it. fault() takes the mutex itself, so calling it with the mutex held would
// deadlock.
struct Outcome {
    std::mutex mutex;
    int sessions = 0;
    int byMoment[4] = {};
    std::chrono::milliseconds longestOutlived{0};
    QStringList faults;
    void fault(const QString &what)
    {
        std::lock_guard lock(mutex);
        faults << what;
    }
};

// A browser that lives through many sessions of the others, switching once
// a second; its host's memory, descriptors and threads are read when
// nothing is on screen, after its first few switches and at its end.
struct Survivor {
    // `end` is set only once the host has registered, so an empty one marks a survivor that failed
    // to start. `quiet` gains one sample per switch.
    std::unique_ptr<StandIn> browser;
    pid_t host = 0;
    std::unique_ptr<ProcessEnd> end;
    std::vector<ProcessSample> quiet;
};

TEST_F(Lifecycles, BrowsersThatDieAtAnyMomentLeaveNoProcessLockOrLossAndOneLeaderPerRole)
{
    const int sessions = scaled(500, 150);
    const int survivors = scaled(4, 2);
    DBusNotificationCenter poster(QDBusConnection::connectToBus(bus.address(), QStringLiteral("soak-poster")));
    LeaderWatch leaders(home, running);

    Outcome outcome;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    const auto churn = [&](unsigned seed) {
        std::mt19937 random(seed);
        const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        // The increment also runs on `continue`, so a session without a host still counts as
        // finished; otherwise the survivors' loop would wait for it forever. Each worker draws one
        // index past the end before it stops: with 150 sessions, 150 and 151.
        for (int index; (index = next++) < sessions; ++finished) {
            const Moment moment = Moment(between(0, 3));
            const QString log = QStringLiteral("session-%1.log").arg(index);
            StandIn session(browser(kOpera, log));
            const std::optional<pid_t> host = session.host();
            if (!host) {
                outcome.fault(QStringLiteral("session %1: no host started: ").arg(index) + session.process().log());
                continue;
            }
            const ProcessEnd end(*host);
            running.add(*host, home.file(log));
            const auto registered = [&] { return session.waitFor(QStringLiteral("recv registered")); };
            // Stays empty unless the browser ends by itself; then the time is taken after the kill
            // below.
            std::optional<Clock::time_point> died;
            switch (moment) {
            case Moment::Handshake:
                std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 250)));
                break;
            case Moment::Switch:
                if (registered()) {
                    // The window is asked for 0 to 200 ms after the switch, and the kill follows 0
                    // to 150 ms after that. No release is posted, so the browser dies with the
                    // switch still open.
                    poster.post(QStringLiteral("com.vexlo.ctrlTab"), ctrlTabFor(kOpera.bundleId));
                    std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 200)));
                    poster.post(QStringLiteral("com.vexlo.requestShowUI"),
                                {{"combineWindows", false}, {"targetBrowser", kOpera.bundleId}});
                    std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 150)));
                }
                break;
            case Moment::Frame:
                if (registered()) {
                    // The browser dies with part of a large frame written.
                    running.remove(*host);
                    // The browser ends itself on this command, so its death is timed when its exit
                    // is seen. If that takes more than ten seconds, `died` stays empty and the
                    // kill below ends it instead.
                    session.command(QStringLiteral("big-die %1 %2").arg(between(1, 9) * 1000 * 1000).arg(between(1, 99)).toUtf8());
                    if (session.process().waitForExit(std::chrono::seconds(10)))
                        died = Clock::now();
                }
                break;
            case Moment::Idle:
                registered();
                std::this_thread::sleep_for(std::chrono::milliseconds(between(200, 1500)));
                break;
            }
            running.remove(*host);
            session.kill();
            if (!died)
                died = Clock::now();
            // The second is counted from the browser's death, not from this line: if 200 ms have
            // already passed, 800 ms are left.
            if (!end.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(*died + std::chrono::seconds(1) - Clock::now())))
                outcome.fault(QStringLiteral("session %1 (%2): the host outlived its browser by more than a second")
                                  .arg(index)
                                  .arg(QLatin1String(kMomentNames[int(moment)])));
            // Taken when the wait returns, so for a host that overran the limit this is about a
            // second, not its full time.
            const auto outlived = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *died);
            const std::optional<int> status = reap(*host, std::chrono::seconds(5));
            // An empty status also differs from 0, so a host still running after five more seconds
            // is reported here too.
            if (status != 0)
                outcome.fault(QStringLiteral("session %1: the host ended with status %2")
                                  .arg(index)
                                  .arg(status ? QString::number(*status) : QStringLiteral("<still running>")));
            // Taken only now, because the fault() calls above lock the same mutex.
            std::lock_guard lock(outcome.mutex);
            ++outcome.sessions;
            ++outcome.byMoment[int(moment)];
            outcome.longestOutlived = std::max(outcome.longestOutlived, outlived);
        }
    };

    // The survivors take turns: each lives through its share of the
    // sessions, then dies like the others; leadership moves on with it.
    std::vector<Survivor> done;
    Survivor current;
    const auto startSurvivor = [&](int which) {
        const QString log = QStringLiteral("survivor-%1.log").arg(which);
        // Replaces the whole struct, which leaves `end` empty and `quiet` without samples until
        // the new host has registered.
        current = Survivor{std::make_unique<StandIn>(browser(kOperaGX, log))};
        const std::optional<pid_t> host = current.browser->host();
        if (!host || !current.browser->waitFor(QStringLiteral("recv registered"))) {
            ADD_FAILURE() << "a survivor did not start: " << current.browser->process().log().toStdString()
                          << current.browser->hostLog().toStdString();
            return false;
        }
        current.host = *host;
        current.end = std::make_unique<ProcessEnd>(*host);
        running.add(*host, home.file(log));
        return true;
    };
    // Moves `current` into `done`, whose size then gives the number of the next survivor.
    // `current` must not be used again until startSurvivor has filled it.
    const auto endSurvivor = [&] {
        running.remove(current.host);
        current.browser->kill();
        if (!current.end->waitFor(std::chrono::seconds(1)))
            outcome.fault(QStringLiteral("a survivor's host outlived its browser by more than a second"));
        if (reap(current.host) != 0)
            outcome.fault(QStringLiteral("a survivor's host did not end with status 0"));
        done.push_back(std::move(current));
    };
    // The pauses add up to one second: 160 + 300 + 540 ms. The last one follows the release, so
    // that the sample is read with nothing on screen.
    const auto switchSurvivor = [&] {
        poster.post(QStringLiteral("com.vexlo.ctrlTab"), ctrlTabFor(kOperaGX.bundleId));
        std::this_thread::sleep_for(std::chrono::milliseconds(160));
        poster.post(QStringLiteral("com.vexlo.requestShowUI"), {{"combineWindows", false}, {"targetBrowser", kOperaGX.bundleId}});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        poster.post(QStringLiteral("com.vexlo.ctrlRelease"), {{"targetBrowser", kOperaGX.bundleId}});
        std::this_thread::sleep_for(std::chrono::milliseconds(540));
        current.browser->process().log(); // keeps its pipe drained
        current.quiet.push_back(sampleProcess(current.host));
    };

    // The first survivor joins once a short-lived browser leads, so that
    // leadership has somewhere to move from the start.
    std::vector<std::thread> workers;
    for (unsigned seed : {11u, 23u})
        workers.emplace_back(churn, seed);
    // Waits at most five seconds (500 times 10 ms) and then goes on without the lock file.
    for (int i = 0; i < 500 && !QFile::exists(home.file(QStringLiteral(".vexlo_eventtap.lock"))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(startSurvivor(0));
    while (finished.load() < sessions) {
        // With 2 survivors and 150 sessions, 74 finished give 148 / 150 = 0 and 75 give 1, so the
        // change comes halfway. The cap of survivors - 1 keeps the last one alive until the
        // sessions are over.
        const int due = std::min(survivors - 1, finished.load() * survivors / sessions);
        if (int(done.size()) < due) {
            endSurvivor();
            if (!startSurvivor(int(done.size())))
                break;
        }
        switchSurvivor();
    }
    for (std::thread &worker : workers)
        worker.join();
    // Empty when a later survivor failed to start and the loop above was left. The check comes
    // after the join, so no worker is still running if the test ends here.
    ASSERT_TRUE(current.end);
    // Nine samples let the two readings below use separate moments: 3 to 5 and 6 to 8. Only the
    // last survivor is topped up; the others must reach nine within their turn.
    while (current.quiet.size() < 9)
        switchSurvivor();
    endSurvivor();
    leaders.stop();

    // Nothing left: no process, no lock held, no lock file.
    std::vector<pid_t> left;
    // Allows two seconds (100 times 20 ms) for the last processes to go; what is still there on
    // the final try stays in `left`.
    for (int i = 0; i < 100 && !(left = vexloProcessesIn(home)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QStringList held;
    for (const Role &role : roles(home)) {
        // A guard file may remain as long as nobody holds its lock, while the lock file itself
        // must be gone.
        if (flockHolder(role.lockFile + QStringLiteral(".guard")))
            held << role.lockFile + QStringLiteral(".guard");
        if (QFile::exists(role.lockFile))
            held << role.lockFile;
    }
    QStringList lost;
    for (const QString &name : QDir(home.home()).entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden)) {
        QFile file(home.file(name));
        file.open(QIODevice::ReadOnly);
        for (const QString &line : faultLines(QString::fromUtf8(file.readAll())))
            lost << name + QStringLiteral(": ") + line;
    }

    // The figures are printed before the checks, so they are there for a failed run as well.
    std::printf("%d sessions (handshake %d, switch %d, frame %d, idle %d); hosts outlived their browser by at most %lld ms\n",
                outcome.sessions, outcome.byMoment[0], outcome.byMoment[1], outcome.byMoment[2], outcome.byMoment[3],
                static_cast<long long>(outcome.longestOutlived.count()));
    std::printf("leaders sampled %d times, %d with exactly one of each; longest without: keyboard %lld ms, update %lld ms;"
                " leadership changed hands: keyboard %d, update %d times\n",
                leaders.samples, leaders.settled, static_cast<long long>(leaders.longestWithout["keyboard"].count()),
                static_cast<long long>(leaders.longestWithout["update"].count()), leaders.handOvers["keyboard"],
                leaders.handOvers["update"]);
    std::printf("left: %zu processes, %lld locks or lock files; %lld log lines of loss\n", left.size(),
                static_cast<long long>(held.size()), static_cast<long long>(lost.size()));

    EXPECT_TRUE(outcome.faults.isEmpty()) << outcome.faults.join('\n').toStdString();
    // Sessions whose host never started are missing from this count.
    EXPECT_EQ(outcome.sessions, sessions);
    // A role that never lacked its leader has no entry; operator[] then adds one of zero, which
    // passes.
    for (const Role &role : roles(home))
        EXPECT_LE(leaders.longestWithout[role.name], kLeaderGrace) << role.name << " leader missing or doubled that long";
    EXPECT_GT(leaders.handOvers["keyboard"], 0) << "leadership never moved";
    EXPECT_TRUE(left.empty()) << left.size() << " vexlo processes left";
    EXPECT_TRUE(held.isEmpty()) << held.join(' ').toStdString();
    EXPECT_TRUE(lost.isEmpty()) << lost.join('\n').toStdString();

    // Each survivor from its fourth switch to its end, both read as the
    // least over three quiet moments (a version check's buffers come and
    // go).
    for (size_t i = 0; i < done.size(); ++i) {
        const std::vector<ProcessSample> &quiet = done[i].quiet;
        ASSERT_GE(quiet.size(), 9u) << "survivor " << i << " switched too few times";
        const auto least = [&](size_t from) {
            // The whole sample is copied, so memory, descriptors and threads all come from the
            // same moment, the one with the least private memory.
            ProcessSample best = quiet[from];
            for (size_t k = from; k < from + 3; ++k) {
                if (quiet[k].privateKiB < best.privateKiB)
                    best = quiet[k];
            }
            return best;
        };
        const ProcessSample first = least(3);
        const ProcessSample last = least(quiet.size() - 3);
        std::printf("survivor %zu over %zu switches: private memory %+lld KiB (%lld KiB), descriptors %+d (%d), threads %+d (%zu)\n",
                    i, quiet.size(), last.privateKiB - first.privateKiB, last.privateKiB, last.descriptors - first.descriptors,
                    last.descriptors, int(last.threads.size()) - int(first.threads.size()), last.threads.size());
        // Only growth beyond 2048 KiB fails, while descriptors may differ by two in either
        // direction.
        EXPECT_LE(last.privateKiB - first.privateKiB, 2048) << "survivor " << i;
        EXPECT_LE(std::abs(last.descriptors - first.descriptors), 2) << "survivor " << i;
        EXPECT_TRUE(threadsFlat(first, last)) << "survivor " << i;
    }
}

} // namespace
