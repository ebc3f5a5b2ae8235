// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

namespace vexlo {

// A session-bus client that needs no event loop and no Qt D-Bus: for the
// moments before the application object exists (which desktop runs here)
// and for the watchdog process, which has neither. Each call waits for its
// reply, up to a deadline. Method calls with string and string-list
// arguments; replies of a boolean, a string or a string in a variant.
class BlockingBus {
public:
    using Argument = std::variant<QString, QStringList>;
    // A reply's first value; nothing for a reply without one.
    using Value = std::variant<std::monostate, bool, QString>;

    BlockingBus() = default;
    ~BlockingBus();
    BlockingBus(const BlockingBus &) = delete;
    BlockingBus &operator=(const BlockingBus &) = delete;

    // Connects and says hello to the bus at `address` (a D-Bus address as
    // in DBUS_SESSION_BUS_ADDRESS: unix:path=... or unix:abstract=..., more
    // than one separated by ';').
    bool connect(const QString &address, std::chrono::milliseconds timeout);
    bool connected() const { return m_fd >= 0; }
    void close();

    // Calls a method and waits for its answer; nothing when the bus or the
    // service answered with an error or not in time (error() says which).
    std::optional<Value> call(const QString &service, const QString &path, const QString &interface,
                              const QString &member, const std::vector<Argument> &arguments,
                              std::chrono::milliseconds timeout);
    QString error() const { return m_error; }
    // Whether the last call's answer did not come in time.
    bool timedOut() const { return m_timedOut; }

    // The whole message as it goes on the wire (little-endian), for tests.
    static QByteArray methodCall(std::uint32_t serial, const QString &service, const QString &path,
                                 const QString &interface, const QString &member,
                                 const std::vector<Argument> &arguments);

private:
    bool connectTo(const QString &entry, std::chrono::steady_clock::time_point deadline);
    bool send(const QByteArray &bytes, std::chrono::steady_clock::time_point deadline);
    // The reply to `serial`, skipping signals and other traffic.
    std::optional<Value> awaitReply(std::uint32_t serial, std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    std::uint32_t m_serial = 0;
    QByteArray m_buffer;
    QString m_error;
    bool m_timedOut = false;
};

// One question to the session bus at `address`, for deciding which desktop
// runs before Qt does: the answer, or nothing when the bus or the service
// did not answer within `timeout` (connecting included) or answered with an
// error. `late`, where given, tells the first from the second: the bus took
// the question and no answer came in time. The same question to the same
// bus is asked once per process.
std::optional<BlockingBus::Value> askSessionBusOnce(const QString &address, const QString &service, const QString &path,
                                                     const QString &interface, const QString &member,
                                                     const std::vector<BlockingBus::Argument> &arguments,
                                                     std::chrono::milliseconds timeout, bool *late = nullptr);

} // namespace vexlo
