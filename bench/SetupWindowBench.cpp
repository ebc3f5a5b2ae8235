// SPDX-License-Identifier: MIT
// A direct launch as the user sees it: from fork/exec until the setup window
// is mapped and its first frame painted (the window reports each finished
// repaint through its test hook file), and the private memory of the process
// with the window open. Run inside a session with a display:
//   scripts/with-session.sh build/bench/bench_setup_window [RUNS]
#include "support/HostProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <vector>

using namespace vexlo::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char *what, std::vector<double> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1))]; };
    std::printf("%-28s min %8.2f %s  p50 %8.2f %s  p90 %8.2f %s  max %8.2f %s  (%zu runs)\n", what, values.front(), unit,
                at(0.5), unit, at(0.9), unit, values.back(), unit, values.size());
}

// The process's private memory in MB: Private_Dirty (its own writes: heap,
// relocations, the window's buffer) and, with `clean`, Private_Clean too
// (library pages that no other process happens to map right now).
double privateMemoryMb(pid_t pid, bool clean)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    double kb = 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if ((clean && line.startsWith("Private_Clean:")) || line.startsWith("Private_Dirty:"))
            kb += line.mid(14).trimmed().split(' ').value(0).toDouble();
    }
    return kb / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run it through scripts/with-session.sh\n");
        return 1;
    }
    QTemporaryDir home;
    const QString dump = home.filePath(QStringLiteral("widgets.json"));
    std::vector<double> delegate, painted, dirty, memory;
    for (int i = 0; i < runs + 2; ++i) {
        QFile::remove(dump);
        PrivateBus bus;
        HostProcess::Options options;
        options.arguments = {};
        options.home = home.path();
        options.busAddress = bus.address();
        options.stdinPipe = false;
        options.extraEnvironment = {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("VEXLO_TEST_WIDGET_DUMP=") + dump};
        const auto started = Clock::now();
        HostProcess setup(options);
        // The delegate's launch line: Qt, the bus name and the settings are ready,
        // the window is about to be built.
        setup.waitForLog(QStringLiteral("Direct launch - showing setup window"), 10s);
        const auto delegateAt = Clock::now();
        while (!QFileInfo::exists(dump) && Clock::now() - started < 10s)
            QThread::usleep(500);
        const auto paintedAt = Clock::now();
        if (!QFileInfo::exists(dump)) {
            std::fprintf(stderr, "no window painted\n%s\n", qPrintable(setup.log()));
            return 1;
        }
        // Let the start-up settle (the late browser-list request, the second paint).
        setup.waitForLog(QStringLiteral("Starting NSApplication run loop"), 2s);
        QThread::msleep(500);
        const double dirtyMb = privateMemoryMb(setup.pid(), false);
        const double privateMb = privateMemoryMb(setup.pid(), true);
        setup.signal(SIGTERM);
        if (setup.waitForExit(5s) != 0)
            return 1;
        if (i < 2)
            continue; // warm-up: page cache, font cache
        delegate.push_back(ms(delegateAt - started));
        painted.push_back(ms(paintedAt - started));
        dirty.push_back(dirtyMb);
        memory.push_back(privateMb);
    }
    report("exec -> delegate launched", delegate, "ms");
    report("exec -> window painted", painted, "ms");
    report("private dirty, window open", dirty, "MB");
    report("private total, window open", memory, "MB");
    return 0;
}
