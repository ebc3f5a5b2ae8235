// SPDX-License-Identifier: MIT
// Start-up and shut-down of a browser-started instance, as the browser sees
// them: from fork/exec to the "ready" frame, and from closing the pipe to the
// process being gone. Run inside a session (bus and display).
//   bench_core_startup [RUNS]
#include "support/HostProcess.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vexlo::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1))]; };
    std::printf("%-22s min %7.2f ms  p50 %7.2f ms  p90 %7.2f ms  max %7.2f ms  (%zu runs)\n", what, values.front(),
                at(0.5), at(0.9), values.back(), values.size());
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    QTemporaryDir home;
    std::vector<double> ready, exit;
    for (int i = 0; i < runs + 2; ++i) {
        HostProcess::Options options;
        options.home = home.path();
        const auto started = Clock::now();
        HostProcess host(options);
        if (!host.readFrame(5s)) {
            std::fprintf(stderr, "no ready frame\n%s\n", qPrintable(host.log()));
            return 1;
        }
        const auto readyAt = Clock::now();
        host.waitForLog(QStringLiteral("Starting NSApplication run loop"), 5s);
        const auto closed = Clock::now();
        host.closeStdin();
        if (host.waitForExit(5s) != 0)
            return 1;
        const auto exited = Clock::now();
        if (i < 2)
            continue; // warm-up: page cache, fontconfig cache
        ready.push_back(ms(readyAt - started));
        exit.push_back(ms(exited - closed));
    }
    report("exec -> ready", ready);
    report("end of input -> exit", exit);
    return 0;
}
