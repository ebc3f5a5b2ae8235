// SPDX-License-Identifier: MIT
// What an idle host costs a laptop: two instances whose browsers are
// connected and registered (one leads, one follows), no keys, nothing on the
// bus. Counts every thread's wake-ups (voluntary and involuntary context
// switches in /proc) over the measured span and names the threads that wake.
// The span starts after the update leader's first version check, which
// comes once, 30 s after start-up.
//
//   scripts/with-session.sh build/bench/bench_idle_wakeups [SECONDS [SETTLE_SECONDS]]
//
// Target: at most 6 wake-ups a minute per instance, all threads together.
#include "support/HostProcess.h"
#include "support/ProcessSample.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace vexlo::test;

namespace {

std::unique_ptr<HostProcess> startInstance(const QString &home, const QString &bus, const QString &browser)
{
    HostProcess::Options o;
    o.home = home;
    o.busAddress = bus;
    auto host = std::make_unique<HostProcess>(o);
    if (!host->waitForAction("ready", 10s)) {
        std::fprintf(stderr, "no ready frame:\n%s\n", qPrintable(host->log()));
        std::exit(1);
    }
    host->writeFrame({{"action", "register"}, {"bundleId", browser}});
    host->waitForAction("registered", 10s);
    host->waitForLog("Starting NSApplication run loop", 10s);
    return host;
}

void report(const char *role, const ProcessSample &before, const ProcessSample &after, double minutes)
{
    const double total = double(after.switches() - before.switches()) / minutes;
    std::printf("%-9s %6.1f wake-ups/min, %zu threads (target <= 6: %s)\n", role, total, after.threads.size(),
                total <= 6.0 ? "within" : "OVER");
    std::vector<std::pair<QString, long long>> threads;
    for (const auto &entry : wakeUpsByThread(before, after))
        threads.push_back(entry);
    std::sort(threads.begin(), threads.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    for (const auto &[name, count] : threads)
        std::printf("          %6.1f/min  %s\n", double(count) / minutes, qPrintable(name));
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const int settle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 35;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X server: run through scripts/with-session.sh\n");
        return 1;
    }
    PrivateBus bus;
    TempHome home;
    auto leader = startInstance(home.home(), bus.address(), QStringLiteral("com.google.Chrome"));
    auto follower = startInstance(home.home(), bus.address(), QStringLiteral("com.brave.Browser"));
    if (!leader->log().contains("are now the event tap leader"))
        std::fprintf(stderr, "the first instance does not lead:\n%s\n", qPrintable(leader->log()));
    std::printf("idle for %d s after %d s to settle, X display %s, private dbus-daemon\n", seconds, settle,
                qgetenv("DISPLAY").constData());
    ::sleep(static_cast<unsigned>(settle));
    const qsizetype logged = leader->log().count(QLatin1Char('\n')) + follower->log().count(QLatin1Char('\n'));
    const ProcessSample leaderBefore = sampleProcess(leader->pid());
    const ProcessSample followerBefore = sampleProcess(follower->pid());
    ::sleep(static_cast<unsigned>(seconds));
    const ProcessSample leaderAfter = sampleProcess(leader->pid());
    const ProcessSample followerAfter = sampleProcess(follower->pid());
    const double minutes = seconds / 60.0;
    report("leader", leaderBefore, leaderAfter, minutes);
    report("follower", followerBefore, followerAfter, minutes);
    // Whatever the instances said while idle: a line here is work done.
    const qsizetype idleLines = leader->log().count(QLatin1Char('\n')) + follower->log().count(QLatin1Char('\n')) - logged;
    std::printf("log lines while idle: %lld\n", static_cast<long long>(idleLines));
    return 0;
}
