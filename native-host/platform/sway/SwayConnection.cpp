// SPDX-License-Identifier: MIT
#include "SwayConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>

#include "SwayTree.h"
#include "platform/system/SocketIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexlo::sway {

// Carries requests and events over one Unix stream socket, with a single decoder behind both.
// Until subscribe() succeeds, request() sends a frame and polls until the decoder yields the
// reply. After that a socket notifier drives readEvents(), which feeds the decoder and hands out
// whole messages. The existence of m_notifier tells the two modes apart. A failed exchange closes
// the socket and leaves its reason in m_error; in event mode fail() also runs the loss handler.
Connection::~Connection()
{
    close();
}

bool Connection::open(const QString &socketPath)
{
    close();
    // A decoder that has met bad input stays broken and may hold half a message, so each new
    // stream starts with a fresh one.
    m_decoder = Decoder();
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating zero, which the zeroed address supplies. With
    // Linux's 108-byte sun_path, a path of 107 bytes fits and one of 108 is refused.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
        m_error = QStringLiteral("no usable socket path");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Non-blocking, because readEvents() reads until the socket reports that it would block, and
    // request() leaves the waiting to poll().
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Taken before ::close(), which may change errno.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

pid_t Connection::peerProcess() const
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return 0;
    return credentials.pid;
}

// Keeps both handlers, so fail() can still report the loss afterwards, while a deliberate close()
// reports nothing. Repeated calls do nothing more.
void Connection::close()
{
    // close() may run inside the notifier's own signal.
    if (m_notifier)
        m_notifier.release()->deleteLater();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Leaves the socket open on failure. request() then closes it, since part of a frame may be out
// and a later request would land in its middle.
bool Connection::writeAll(const QByteArray &bytes, std::chrono::steady_clock::time_point deadline)
{
    if (sendAll(m_fd, bytes, deadline))
        return true;
    m_error = errno == EAGAIN || errno == EWOULDBLOCK || errno == 0 ? QStringLiteral("the compositor does not take our request")
                                                                    : QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

std::optional<QByteArray> Connection::request(std::uint32_t type, const QByteArray &payload)
{
    // With a notifier present, readEvents() would compete for the reply, so a subscribed
    // connection is refused too.
    if (m_fd < 0 || m_notifier) {
        m_error = QStringLiteral("not connected");
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    if (!writeAll(encode(type, payload), deadline)) {
        close();
        return std::nullopt;
    }
    char buffer[65536];
    for (;;) {
        // Asked before polling, so a reply already complete in the buffer is returned without
        // waiting; a reply in pieces goes round the loop.
        while (std::optional<Message> message = m_decoder.next()) {
            if (message->type == type)
                return message->payload;
            // A reply to another request cannot come on a connection that
            // waits for each answer: the peer is not speaking IPC.
            m_error = QStringLiteral("the compositor answered another request");
            close();
            return std::nullopt;
        }
        if (m_decoder.broken()) {
            m_error = m_decoder.error();
            close();
            return std::nullopt;
        }
        pollfd p{m_fd, POLLIN, 0};
        // The deadline is fixed once for sending and receiving, so a partial reply does not
        // restart it: 300 ms into the default 1000, about 700 are left.
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // Closed even though the answer may still come: a late reply would otherwise be read as
        // the answer to the next request.
        if (ready <= 0) {
            m_error = QStringLiteral("the compositor did not answer in time");
            close();
            return std::nullopt;
        }
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_decoder.feed(QByteArray(buffer, n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        m_error = n == 0 ? QStringLiteral("the compositor closed the connection")
                         : QString::fromLocal8Bit(std::strerror(errno));
        close();
        return std::nullopt;
    }
}

// A command that sway refuses leaves the connection open; only a failed exchange closes it.
std::optional<QString> Connection::run(const QString &commands)
{
    const std::optional<QByteArray> reply = request(runCommand, commands.toUtf8());
    if (!reply)
        return m_error;
    return commandError(*reply);
}

bool Connection::subscribe(const QStringList &events, std::function<void(const Message &)> onEvent,
                           std::function<void(const QString &)> onLost)
{
    // Goes through request(), so it has to finish before the notifier exists. The qualified name
    // is the message type; plain subscribe would mean this method.
    const std::optional<QByteArray> reply =
        request(sway::subscribe, QJsonDocument(QJsonArray::fromStringList(events)).toJson(QJsonDocument::Compact));
    if (!reply)
        return false;
    const QJsonObject answer = QJsonDocument::fromJson(*reply).object();
    // Unreadable JSON gives an empty object, whose missing value reads as false, so it counts as a
    // refusal.
    if (!answer.value(QLatin1String("success")).toBool()) {
        m_error = QStringLiteral("the compositor refused the subscription");
        close();
        return false;
    }
    // Stored only after sway has agreed: a failed subscription is told by the return value and not
    // through onLost.
    m_onEvent = std::move(onEvent);
    m_onLost = std::move(onLost);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    // Events may have come with the reply.
    QMetaObject::invokeMethod(m_notifier.get(), [this] { readEvents(); }, Qt::QueuedConnection);
    return true;
}

void Connection::readEvents()
{
    char buffer[65536];
    // A bounded read per wake-up: a peer that writes without pause cannot
    // keep the loop here; the notifier fires again for the rest.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_decoder.feed(QByteArray(buffer, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fail(n == 0 ? QStringLiteral("the compositor closed the connection")
                    : QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The handler may close this connection (a shutdown event): stop then.
    while (m_fd >= 0) {
        std::optional<Message> message = m_decoder.next();
        if (!message)
            break;
        if (m_onEvent)
            m_onEvent(*message);
    }
    // Checked after the loop, so whole messages ahead of the bad bytes are still delivered.
    if (m_fd >= 0 && m_decoder.broken())
        fail(m_decoder.error());
}

void Connection::fail(const QString &reason)
{
    m_error = reason;
    close();
    // Moved out first, so the handler runs once even if it comes back into this object, and it
    // finds the connection already closed.
    if (auto lost = std::move(m_onLost)) {
        m_onLost = nullptr;
        lost(reason);
    }
}

} // namespace vexlo::sway
