// SPDX-License-Identifier: MIT
#pragma once

#include "SwayIpc.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>

class QSocketNotifier;

namespace vexlo::sway {

// One connection to sway's IPC socket. Requests wait for their reply, with a
// deadline (sway answers within a millisecond; a compositor that does not is
// treated as gone). A connection that subscribed to events delivers them
// through the event loop instead and takes no requests.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool open(const QString &socketPath);
    bool isOpen() const { return m_fd >= 0; }
    // The process at the other end (the compositor); 0 when unknown.
    pid_t peerProcess() const;
    void close();
    // Why the last call failed, for the log.
    QString error() const { return m_error; }

    // How long a request may wait for its reply.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::optional<QByteArray> request(std::uint32_t type, const QByteArray &payload);
    // Runs sway commands; nothing when every one succeeded, else the reason.
    std::optional<QString> run(const QString &commands);

    // Subscribes to the named events ("window", "binding", "shutdown") and
    // from then on hands each event to `onEvent` on the main thread; `onLost`
    // runs once when the compositor goes away or sends garbage.
    bool subscribe(const QStringList &events, std::function<void(const Message &)> onEvent,
                   std::function<void(const QString &)> onLost);

private:
    bool writeAll(const QByteArray &bytes, std::chrono::steady_clock::time_point deadline);
    void readEvents();
    void fail(const QString &reason);

    int m_fd = -1;
    std::chrono::milliseconds m_timeout{1000};
    QString m_error;
    Decoder m_decoder;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const Message &)> m_onEvent;
    std::function<void(const QString &)> m_onLost;
};

} // namespace vexlo::sway
