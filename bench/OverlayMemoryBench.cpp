// SPDX-License-Identifier: MIT
// Private memory of a browser-started instance with its panels: idle, while
// the strip shows 60 tabs with thumbnails, after hiding, after many
// show/hide cycles, and after eleven showings of five tabs whose favicons are
// new 8192-pixel images each time. Run inside a session (bus and display):
//   scripts/with-session.sh build/bench/bench_overlay_memory [CYCLES]
#include "TabFrames.h"
#include "support/HostProcess.h"
#include "support/Images.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace vexlo::bench;
using namespace vexlo::test;

namespace {

// Private_Dirty of the whole process, in kB: memory no other process
// shares and the kernel cannot drop. (Private_Clean is mostly font and
// library files only this process happens to map; they are reported apart.)
long privateKb(pid_t pid, const QByteArray &field = "Private_Dirty:")
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    long total = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            total += line.split(':').value(1).trimmed().split(' ').value(0).toLong();
    }
    return total;
}

// Waits until the log holds `text` `count` times, then lets the panel paint.
bool waitForLines(HostProcess &host, const QString &text, int count)
{
    for (int i = 0; i < 2000; ++i) {
        if (host.log().count(text) >= count)
            return true;
        QThread::msleep(5);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir home;
    HostProcess::Options options;
    options.home = home.path();
    options.extraEnvironment << QStringLiteral("QT_QPA_PLATFORM=xcb");
    HostProcess host(options);
    if (!host.waitForLog(QStringLiteral("Hiding window"), 10s)) {
        std::fprintf(stderr, "the host did not start its panels\n");
        return 1;
    }
    QThread::msleep(3000);
    const long idle = privateKb(host.pid());

    const QByteArray show = frameFor(60);
    const auto frame = [](const QByteArray &body) {
        const uint32_t length = static_cast<uint32_t>(body.size());
        return QByteArray(reinterpret_cast<const char *>(&length), 4) + body;
    };
    const QByteArray hideFrame = frame(R"({"action":"hide_switcher"})");
    const QString shown = QStringLiteral("Window positioned at");
    const QString hidden = QStringLiteral("Hiding window");
    int showings = 0;
    const auto showAndHide = [&](const QByteArray &message, int pauseMs, long *whileShown) {
        host.writeRaw(message);
        waitForLines(host, shown, ++showings);
        QThread::msleep(pauseMs);
        if (whileShown)
            *whileShown = privateKb(host.pid());
        host.writeRaw(hideFrame);
        waitForLines(host, hidden, showings + 1);
    };

    // The first text drawn loads the fonts; that is paid once, not per tab.
    showAndHide(frame(R"({"action":"show_switcher","selectedIndex":0,"tabs":[{"id":1,"title":"A tab"}]})"), 1000,
                nullptr);
    QThread::msleep(1000);
    const long afterFirstShowing = privateKb(host.pid());
    long showing = 0;
    showAndHide(show, 1000, &showing);
    QThread::msleep(1000);
    const long afterHide = privateKb(host.pid());

    for (int i = 0; i < cycles; ++i)
        showAndHide(show, 10, nullptr);
    QThread::msleep(1000);
    const long afterCycles = privateKb(host.pid());

    // A page's favicon: a few kilobytes that decode to 64 MB at full size.
    const QString data = QString::fromLatin1(solidPng(QColor(Qt::darkRed), {8192, 2048}).toBase64());
    for (int showing = 0; showing < 11; ++showing) {
        QJsonArray tabs;
        for (int i = 0; i < 5; ++i) {
            tabs.append(QJsonObject{{"id", i},
                                    {"title", QStringLiteral("Tab %1").arg(i)},
                                    {"favIconUrl", QStringLiteral("data:image/png;n=%1-%2;base64,").arg(showing).arg(i) + data}});
        }
        const QByteArray body = QJsonDocument(QJsonObject{{"action", "show_switcher"}, {"selectedIndex", 0}, {"tabs", tabs}})
                                    .toJson(QJsonDocument::Compact);
        showAndHide(frame(body), 1500, nullptr);
    }
    QThread::msleep(3000);
    const long afterFavicons = privateKb(host.pid());
    const long clean = privateKb(host.pid(), "Private_Clean:");

    std::printf("private dirty memory, kB: idle %ld; after a first showing of one plain tab %ld (+%ld); showing 60 "
                "thumbnails %ld (+%ld); after hiding %ld (+%ld); after %d more show/hide cycles %ld (+%ld)\n",
                idle, afterFirstShowing, afterFirstShowing - idle, showing, showing - idle, afterHide,
                afterHide - idle, cycles, afterCycles, afterCycles - idle);
    std::printf("after 11 showings of 5 new 8192 x 2048 favicons: %ld kB (+%ld)\n", afterFavicons,
                afterFavicons - idle);
    std::printf("private clean (file pages only this process maps) at the end: %ld kB\n", clean);
    return 0;
}
