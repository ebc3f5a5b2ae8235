// SPDX-License-Identifier: MIT
#pragma once

#include "QtPrinters.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace vexlo::test {

using namespace std::chrono_literals;

// Where the built vexlo executable is, or the one $VEXLO_TEST_BINARY names.
QString vexloBinary();

// A private session bus for one test, so instances of parallel tests never
// see each other. It starts no service installed on the machine.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    QString address() const { return m_address; }

private:
    pid_t m_pid = -1;
    QString m_address;
};

// A private X server (Xvfb) without a window manager, for one test: one it
// may stop, resume or kill without touching the display other tests share.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
    // ":N", empty when the server did not start.
    QString display() const { return m_display; }
    // Freezes the server: its clients wait for every answer until it resumes.
    void pause();
    void resume();
    // The server dies at once, its connections broken.
    void kill();

private:
    pid_t m_pid = -1;
    QString m_display;
};

// A vexlo process with the pipes a browser would give it: the test plays the
// browser on stdin/stdout and reads the log from stderr.
class HostProcess {
public:
    struct Options {
        QStringList arguments{QStringLiteral("chrome-extension://testextension/")};
        QString home;
        QString busAddress;
        bool stdinPipe = true;     // false: /dev/null (a direct launch)
        QString program;           // default: the vexlo binary
        QStringList extraEnvironment; // NAME=value
    };

    explicit HostProcess(Options options);
    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    pid_t pid() const { return m_pid; }

    void writeFrame(const QJsonObject &message);
    void writeRaw(const QByteArray &bytes);
    void closeStdin();
    // Stops reading the host's stdout, as a browser that went away would:
    // its next write meets a closed pipe.
    void closeStdout();

    // Next frame from stdout, or nothing when none arrives in time or the
    // stream ends.
    std::optional<QJsonObject> readFrame(std::chrono::milliseconds timeout = 5s);
    // Reads frames until one with this action arrives.
    std::optional<QJsonObject> waitForAction(const QString &action, std::chrono::milliseconds timeout = 5s);

    // Everything written to stderr so far.
    QString log();
    // What stderr brought past its first `from` bytes, waiting up to
    // `timeout` for more when there is nothing past them yet.
    QByteArray logAfter(qsizetype from, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Waits until stderr holds the text; true when it does.
    bool waitForLog(const QString &text, std::chrono::milliseconds timeout = 5s);

    void signal(int signal);
    // Exit status, or nothing when it is still running after the timeout
    // (or died of a signal: then -signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = 5s);

private:
    bool fillStdout(std::chrono::steady_clock::time_point deadline);
    void drainStderr(int timeoutMs);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    QByteArray m_out;
    QByteArray m_err;
    std::optional<int> m_status;
};

} // namespace vexlo::test
