// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vexlo::hypr {

// Hyprland's two sockets live in $XDG_RUNTIME_DIR/hypr/<instance signature>/
// (releases before 0.40 used /tmp/hypr/, and are not supported):
// .socket.sock answers one request per connection and closes it;
// .socket2.sock writes one line per event, "name>>data".
struct Sockets {
    QString requests;
    QString events;
};
// Nothing when the signature could name another folder than its own.
std::optional<Sockets> socketsFor(const QString &runtimeFolder, const QString &signature);

// A reply over this is not from a sane compositor: the list of clients of a
// desktop with a few hundred windows is well under 1 MiB.
inline constexpr qsizetype maxReply = 8 << 20;
// Hyprland cuts an event's data at 1 KiB; a line far longer is garbage.
inline constexpr qsizetype maxEventLine = 64 << 10;

// One request on a connection of its own, answered before the deadline or
// not at all. The reply is the whole stream up to the compositor's close.
std::optional<QByteArray> request(const QString &socket, const QByteArray &text, std::chrono::milliseconds timeout,
                                  QString *error);

// Several requests in one round trip: "[[BATCH]]a;b;c". Hyprland splits at
// semicolons, so none may be inside a command.
QByteArray batch(const QStringList &commands);
// Each request of a batch answers "ok" when it did what it was asked;
// nothing when all did, else the first other answer.
std::optional<QString> batchError(const QByteArray &reply, qsizetype count);

struct Event {
    QByteArray name;
    QByteArray data;
};

// Splits the event stream into lines. Once broken (a line over the cap) it
// stays broken.
class LineDecoder {
public:
    void feed(const QByteArray &bytes);
    std::optional<Event> next();
    bool broken() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QString m_error;
};

// The event socket, read on the main thread's event loop. `onLost` runs once
// when the compositor closes it, drops us (Hyprland closes a client that
// falls 64 events behind) or sends garbage.
class EventStream {
public:
    EventStream() = default;
    ~EventStream();
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    bool open(const QString &socket, std::function<void(const Event &)> onEvent, std::function<void(const QString &)> onLost);
    bool isOpen() const { return m_fd >= 0; }
    void close();
    QString error() const { return m_error; }

private:
    void read();
    void fail(const QString &reason);

    int m_fd = -1;
    QString m_error;
    LineDecoder m_decoder;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const Event &)> m_onEvent;
    std::function<void(const QString &)> m_onLost;
};

} // namespace vexlo::hypr
