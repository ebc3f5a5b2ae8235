// SPDX-License-Identifier: MIT
// The largest tab list the channel accepts, from the extension's side:
// frames of just under 10 MB written back to back to a real vexlo, then a
// ping; the time until the pong, beside the same for a host that only reads
// the bytes. Run inside a session (bus and display):
//   scripts/with-session.sh build/bench/bench_channel [FRAMES]
#include "TabFrames.h"
#include "support/HostProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vexlo::bench;
using namespace vexlo::test;

namespace {

double sendAndPing(const QString &program, const QByteArray &frame, int frames, bool waitForReady)
{
    QTemporaryDir home;
    HostProcess::Options options;
    options.home = home.path();
    options.program = program;
    HostProcess host(options);
    if (waitForReady && !host.waitForAction(QStringLiteral("ready"), 10s))
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < frames; ++i)
        host.writeRaw(frame);
    host.writeFrame(QJsonObject{{"action", "ping"}});
    if (!host.waitForAction(QStringLiteral("pong"), 60s))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6 / frames;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::atoi(argv[1]) : 5;
    const int tabs = tabsInTenMegabytes();
    const QByteArray frame = frameFor(tabs);
    std::vector<double> vexlo, readOnly;
    for (int round = 0; round < 5; ++round) {
        readOnly.push_back(sendAndPing(QStringLiteral(READ_ONLY_HOST), frame, frames, false));
        vexlo.push_back(sendAndPing(vexloBinary(), frame, frames, true));
    }
    std::sort(vexlo.begin(), vexlo.end());
    std::sort(readOnly.begin(), readOnly.end());
    std::printf("%d tabs, %.2f MB frame, %d frames a run, median of 5 runs, ms per frame: vexlo %.1f, read-only host "
                "%.1f, ratio %.2f\n",
                tabs, frame.size() / 1e6, frames, vexlo[2], readOnly[2], vexlo[2] / readOnly[2]);
    return 0;
}
