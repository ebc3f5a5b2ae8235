// SPDX-License-Identifier: MIT
#pragma once

#include "BlockingBus.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <variant>
#include <vector>
#include <sys/types.h>

namespace vexlo {

// A small process of our own (this executable again, started with
// `watchdogArgument`) that sees at once when we are gone, however we went:
// a crash, SIGKILL, the end of the session. It then undoes what we set up
// in other programs that would otherwise outlive us, such as key bindings
// a compositor keeps until told otherwise and global shortcuts. While it is
// armed it also watches over one connection of ours: when our main thread
// stops answering (it hangs, or the process is stopped), it cuts that
// connection, so that the compositor drops whatever we hold through it (the
// keyboard, for one).
//
// It starts on first use and ends when we do. It never runs a program;
// what it can do is only what the steps below say. Main thread only.
class Watchdog {
public:
    // Connects to a Unix socket, sends the bytes and waits a moment for the
    // first answer (sway's IPC, Hyprland's socket).
    struct SocketMessage {
        QString socketPath;
        QByteArray bytes;
    };
    // A method call on the session bus, answered or not within a moment.
    struct BusCall {
        QString service, path, interface, member;
        std::vector<BlockingBus::Argument> arguments;
    };
    using Step = std::variant<SocketMessage, BusCall>;
    using Log = std::function<void(const QString &)>;

    // `program` is what runs the watchdog; this executable unless a test says otherwise.
    explicit Watchdog(Log log, QString program = QStringLiteral("/proc/self/exe"));
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // What to do once we are gone, for `owner` (each user of the watchdog
    // says its own, and replaces it whole; nothing: nothing to undo). Runs
    // in order, `owner` by `owner`. False when the watchdog cannot run.
    bool undoWhenGone(const QString &owner, std::vector<Step> steps);

    // From now on the main thread calls keepAlive() at least every
    // `deadline` seconds, or the connection `fd` is cut (the watchdog keeps
    // a copy of it until disarmed).
    void arm(int fd, double deadline);
    void keepAlive();
    void disarm();

    // The watchdog's process, once it runs.
    pid_t pid() const { return m_pid; }

private:
    bool start();
    bool send(char kind, const QByteArray &payload, int fd = -1);

    Log m_log;
    QString m_program;
    pid_t m_pid = 0;
    int m_channel = -1;
    bool m_failed = false;
    QHash<QString, QByteArray> m_undo; // as sent, to send again to a new watchdog
};

// The argument that makes this executable the watchdog.
inline constexpr const char *watchdogArgument = "--vexlo-watchdog";
// The watchdog's side: takes its orders from descriptor `channel` until the
// process that started it closes it (is gone), then undoes what it was told
// to. Returns the exit status.
int runWatchdog(int channel);

} // namespace vexlo
