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
#include "platform/ProcessTree.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vexlo;
using namespace vexlo::bench;

namespace {

struct Host : ProtocolHost {
    NoDesktopWindows desktop;
    ProcProcessTree processes;
    BrowserWindowLocator locator{{desktop, processes, [] { return QSet<QString>{}; }, screenLayoutFromQt}};
    FaviconLoader favicons{decoder};
    OverlayController panels{{mainQueue, state, toast, desktop, locator, favicons, screenLayoutFromQt}};
    QObject subscriptions;

    Host()
    {
        panels.createPanels();
        state.observeIsVisible(&subscriptions, [this](bool visible) { panels.overlayVisibilityChanged(visible); });
        mainQueue.runPending();
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    configureDebugLog({false, {}, 2, {}});
    std::printf("platform %s; times in ms, median of 30 showings (min, max)\n",
                qPrintable(QGuiApplication::platformName()));
    for (int tabs : {20, 60, 100}) {
        const QByteArray frame = frameFor(tabs);
        std::vector<double> samples;
        for (int round = 0; round < 31; ++round) {
            // A fresh host per showing: every thumbnail is decoded anew, as
            // in a new switch.
            Host host;
            bool painted = false;
            host.panels.window()->view().painted = [&] { painted = true; };
            QElapsedTimer timer;
            timer.start();
            MemoryByteSource source(frame.constData(), static_cast<size_t>(frame.size()));
            FrameReader reader(source);
            host.protocol.handleMessage(reader.readMessage().message);
            host.mainQueue.runPending();
            while (!painted)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (round > 0)  // the first one warms Qt's caches
                samples.push_back(ms);
        }
        std::printf("show_switcher -> painted, %3d tabs (%.1f MB frame): %.2f (%.2f, %.2f)\n", tabs,
                    frame.size() / 1e6, median(samples), *std::min_element(samples.begin(), samples.end()),
                    *std::max_element(samples.begin(), samples.end()));
    }
    return 0;
}
