// SPDX-License-Identifier: MIT
// show_switcher from the frame's last byte to the end of the first paint of
// the shown strip, through the real panels and views: frame read, message
// handled, model assigned, panel placed and shown, visible cards decoded
// and painted.
//
//   scripts/with-session.sh build/bench/bench_overlay_paint
#include "TabFrames.h"
#include "core/DebugLog.h"
#include "core/FrameReader.h"
#include "overlay/BrowserWindowLocator.h"
#include "overlay/FaviconLoader.h"
#include "overlay/OverlayController.h"
#include "overlay/OverlayWindows.h"
#include "overlay/VexloView.h"
#include "platform/DesktopWindows.h"
#include "platform/system/ProcessTree.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace vexlo;
using namespace vexlo::bench;

namespace {

struct Host : ProtocolHost {
    NoDesktopWindows desktop;
    ProcProcessTree processes;
    BrowserWindowLocator locator{{desktop, processes, [] { return QSet<QString>{}; }, screenLayoutFromQt}};
    FaviconLoader favicons{decoder, mainQueue};
    OverlayController panels{{mainQueue, state, toast, desktop, locator, favicons, screenLayoutFromQt}};
    QObject subscriptions;

    Host()
    {
        panels.createPanels();
        state.observeIsVisible(&subscriptions, [this](bool visible) { panels.overlayVisibilityChanged(visible); });
        mainQueue.runPending();
    }
};

// CPU time of this thread: the machine running the benchmark may be busy,
// and wall time then measures the neighbours too.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    configureDebugLog({false, {}, 2, {}});
    std::printf("platform %s; ms, median of 30 showings (min, max); the panel is shown and hidden between\n",
                qPrintable(QGuiApplication::platformName()));
    Host host;
    bool painted = false;
    host.panels.window()->view().painted = [&] { painted = true; };
    const auto settle = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (int tabs : {20, 60, 100}) {
        const QByteArray frame = frameFor(tabs);
        std::vector<double> total, model, cpu;
        for (int round = 0; round < 31; ++round) {
            painted = false;
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = threadCpuMs();
            MemoryByteSource source(frame.constData(), static_cast<size_t>(frame.size()));
            FrameReader reader(source);
            // Every showing parses its own thumbnails, so each is decoded anew.
            host.protocol.handleMessage(*reader.readMessage().message);
            host.mainQueue.runPending();
            const double modelMs = double(timer.nsecsElapsed()) / 1e6;
            while (!painted)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (round > 0) {  // the first one maps the panel and warms Qt's caches
                total.push_back(ms);
                cpu.push_back(threadCpuMs() - cpuStart);
                model.push_back(modelMs);
            }
            host.state.hideSwitcher();
            host.mainQueue.runPending();
            settle();
        }
        std::printf("%3d tabs (%.1f MB frame): painted %.2f (%.2f, %.2f), main thread CPU %.2f; frame to model %.2f\n",
                    tabs, frame.size() / 1e6, median(total), *std::min_element(total.begin(), total.end()),
                    *std::max_element(total.begin(), total.end()), median(cpu), median(model));
    }
    return 0;
}
