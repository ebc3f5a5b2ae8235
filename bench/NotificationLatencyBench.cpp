// SPDX-License-Identifier: MIT
// Latency of a switch step between instances: from posting "com.vexlo.ctrlTab"
// on the session bus to the frame on the owner instance's stdout, with 1 and
// 4 instances running, beside a bare signal round trip on the same bus.
//
//   bench_notification_latency [iterations]
#include "Latency.h"
#include "platform/dbus/DBusNotificationCenter.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace vexlo;
using namespace vexlo::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats : bench::Latency {
    double cpuPerInstance = 0; // microseconds of CPU per notification, averaged over the instances
};

// User plus system CPU time of a process so far, in microseconds.
double cpuMicros(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1e6 / double(::sysconf(_SC_CLK_TCK));
}

Stats summarize(std::vector<double> micros)
{
    Stats s;
    static_cast<bench::Latency &>(s) = bench::latencyOf(std::move(micros));
    return s;
}

void print(const char *name, const Stats &s)
{
    std::printf("%-34s p50 %8.1f us   p99 %8.1f us   mean %8.1f us\n", name, s.p50, s.p99, s.mean);
}

// A signal sent on one connection and received on another, in this process.
class BareReceiver : public QObject {
    Q_OBJECT
public:
    bool received = false;
public Q_SLOTS:
    void onSignal(const QString &, const QVariantMap &) { received = true; }
};

Stats bareRoundTrip(const QString &address, int iterations, useconds_t spacing)
{
    QDBusConnection sender = QDBusConnection::connectToBus(address, QStringLiteral("bare-sender"));
    QDBusConnection receiver = QDBusConnection::connectToBus(address, QStringLiteral("bare-receiver"));
    BareReceiver slot;
    receiver.connect(QString(), QStringLiteral("/com/vexlo/bench"), QString::fromLatin1(kEventsInterface),
                     QString::fromLatin1(kEventsSignal), &slot, SLOT(onSignal(QString, QVariantMap)));
    const QVariantMap info{{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", false},
                           {"targetBrowser", "com.google.Chrome"}};
    std::vector<double> micros;
    for (int i = 0; i < iterations + 50; ++i) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/vexlo/bench"),
                                                         QString::fromLatin1(kEventsInterface),
                                                         QString::fromLatin1(kEventsSignal));
        signal << QStringLiteral("com.vexlo.ctrlTab") << QVariant::fromValue(info);
        slot.received = false;
        const auto start = Clock::now();
        sender.send(signal);
        while (!slot.received)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (i >= 50)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (spacing)
            ::usleep(spacing);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bare-sender"));
    QDBusConnection::disconnectFromBus(QStringLiteral("bare-receiver"));
    return summarize(micros);
}

Stats instanceLatency(const QString &address, int instances, int iterations, useconds_t spacing)
{
    TempHome home;
    const QStringList browsers{"com.google.Chrome", "com.brave.Browser", "com.microsoft.edgemac", "com.vivaldi.Vivaldi"};
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int i = 0; i < instances; ++i) {
        HostProcess::Options o;
        o.home = home.home();
        o.busAddress = address;
        auto host = std::make_unique<HostProcess>(o);
        if (!host->waitForAction("ready", 10s))
            std::fprintf(stderr, "instance %d did not start\n", i);
        host->writeFrame({{"action", "register"}, {"bundleId", browsers[i]}});
        host->waitForAction("registered", 10s);
        host->waitForLog("Starting NSApplication run loop", 10s);
        hosts.push_back(std::move(host));
    }
    HostProcess &owner = *hosts.front();

    const QString connectionName = QStringLiteral("poster-%1").arg(instances);
    DBusNotificationCenter poster(QDBusConnection::connectToBus(address, connectionName));
    const QVariantMap info{{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", false},
                           {"targetBrowser", "com.google.Chrome"}};
    std::vector<double> micros;
    double cpuBefore = 0;
    for (const auto &host : hosts)
        cpuBefore += cpuMicros(host->pid());
    for (int i = 0; i < iterations + 50; ++i) {
        const auto start = Clock::now();
        poster.post(QStringLiteral("com.vexlo.ctrlTab"), info);
        const auto frame = owner.readFrame(5s);
        const auto end = Clock::now();
        if (!frame) {
            std::fprintf(stderr, "no frame from the owner\n");
            break;
        }
        if (i >= 50)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // Key presses come tens of milliseconds apart: with a spacing, every
        // instance finishes with this one and goes idle before the next.
        if (spacing)
            ::usleep(spacing);
        // Keep the others' log pipes from filling, outside the measured span.
        if (i % 100 == 0) {
            for (size_t h = 1; h < hosts.size(); ++h)
                hosts[h]->readFrame(2ms);
        }
    }
    double cpuAfter = 0;
    for (const auto &host : hosts)
        cpuAfter += cpuMicros(host->pid());
    QDBusConnection::disconnectFromBus(connectionName);
    Stats stats = summarize(micros);
    stats.cpuPerInstance = (cpuAfter - cpuBefore) / double(iterations + 50) / double(instances);
    return stats;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;

    PrivateBus bus;
    std::printf("%d iterations each, private dbus-daemon\n", iterations);
    // Back to back the processes stay hot; spaced like key presses they go
    // idle in between and every hop pays for a wake-up.
    for (const useconds_t spacing : {useconds_t(0), useconds_t(3000)}) {
        std::printf("\n-- %s\n", spacing ? "spaced 3 ms apart (processes idle between posts)" : "back to back");
        const Stats bare = bareRoundTrip(bus.address(), iterations, spacing);
        print("bare signal round trip", bare);
        for (const int instances : {1, 4}) {
            const Stats s = instanceLatency(bus.address(), instances, iterations, spacing);
            char name[64];
            std::snprintf(name, sizeof name, "ctrlTab -> owner frame, %d inst.", instances);
            print(name, s);
            std::printf("%-34s CPU per notification per instance %.0f us\n", "", s.cpuPerInstance);
            std::printf("%-34s p50/bare %.2f (target <= 1.5), p50 %s 1 ms, p99 %s 10 ms\n", "", s.p50 / bare.p50,
                        s.p50 <= 1000 ? "within" : "OVER", s.p99 <= 10000 ? "within" : "OVER");
        }
    }
    return 0;
}

#include "NotificationLatencyBench.moc"
