// SPDX-License-Identifier: MIT
#include "HyprlandIpc.h"

#include "platform/system/SocketIo.h"

#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexlo::hypr {

namespace {

// Reads errno as the last failed call left it, so it has to run before anything else that may
// change it; connectTo() calls it ahead of ::close() for that reason.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A non-blocking connection to a Unix socket, or -1 with the reason.
int connectTo(const QString &socket, QString *error)
{
    const QByteArray path = socket.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= to keep room for the ending zero, which the zeroed struct supplies:
    // with Linux's 108-byte sun_path, a path of 107 bytes passes and one of 108 is refused.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
        *error = QStringLiteral("no usable socket path");
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = systemError();
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        *error = systemError();
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<Sockets> socketsFor(const QString &runtimeFolder, const QString &signature)
{
    // Hyprland makes it from hex digits, a time and underscores.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_.-]{1,128}$"));
    // The shape admits no slash, but it does admit "..", which would lead out of the hypr folder;
    // refusing a leading dot rules that out.
    if (runtimeFolder.isEmpty() || !shape.match(signature).hasMatch() || signature.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QString folder = runtimeFolder + QStringLiteral("/hypr/") + signature;
    return Sockets{folder + QStringLiteral("/.socket.sock"), folder + QStringLiteral("/.socket2.sock")};
}

std::optional<QByteArray> request(const QString &socket, const QByteArray &text, std::chrono::milliseconds timeout,
                                  QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    // One deadline covers the sending and every wait for the answer, so a peer that trickles bytes
    // cannot stretch the request beyond it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int fd = connectTo(socket, &why);
    if (fd < 0)
        return std::nullopt;
    // Stays empty until the peer closes in good order: a timeout, a read error or an oversized
    // answer discards the bytes gathered so far.
    std::optional<QByteArray> reply;
    // Hyprland reads a request until a read comes back short; closing our
    // side ends it also when the request fills its buffer exactly.
    const bool sent = sendAll(fd, text, deadline);
    if (!sent)
        why = errno == EAGAIN || errno == EWOULDBLOCK ? QStringLiteral("Hyprland does not take our request") : systemError();
    if (sent && ::shutdown(fd, SHUT_WR) == 0) {
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                why = QStringLiteral("Hyprland did not answer in time");
                break;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                // Checked before appending, so the gathered bytes never exceed maxReply.
                if (bytes.size() + n > maxReply) {
                    why = QStringLiteral("Hyprland answered with more than %1 bytes").arg(maxReply);
                    break;
                }
                bytes.append(buffer, n);
                continue;
            }
            // Nothing to read after all: back to poll(), which still counts against the deadline.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // An answer of no bytes is still an answer: the caller gets an empty array, not
            // nullopt.
            if (n == 0)
                reply = std::move(bytes);
            else
                why = systemError();
            break;
        }
    }
    ::close(fd);
    return reply;
}

QByteArray batch(const QStringList &commands)
{
    // A lone command goes without the prefix, while "a" and "b" become "[[BATCH]]a;b".
    if (commands.size() == 1)
        return commands.first().toUtf8();
    return "[[BATCH]]" + commands.join(QLatin1Char(';')).toUtf8();
}

std::optional<QString> batchError(const QByteArray &reply, qsizetype count)
{
    // A single answer is not split, so an error message of several lines stays whole. For two
    // commands, "ok\n\nok" splits into three parts, the blank one is skipped and the count of 2
    // matches; a bare "ok" gives "1 of 2 requests answered".
    const QList<QByteArray> answers = count > 1 ? reply.split('\n') : QList<QByteArray>{reply};
    qsizetype oks = 0;
    for (const QByteArray &answer : answers) {
        const QByteArray trimmed = answer.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed != "ok")
            return QString::fromUtf8(trimmed.left(200));
        ++oks;
    }
    if (oks != count)
        return QStringLiteral("%1 of %2 requests answered").arg(oks).arg(count);
    return std::nullopt;
}

void LineDecoder::feed(const QByteArray &bytes)
{
    // A broken decoder takes no more bytes, so its buffer stops growing.
    if (broken())
        return;
    appendToStream(m_buffer, m_offset, bytes);
}

std::optional<Event> LineDecoder::next()
{
    if (broken())
        return std::nullopt;
    const qsizetype end = m_buffer.indexOf('\n', m_offset);
    // No line end yet: the rest waits for the next feed(), unless it is already over the cap, so a
    // line that never ends cannot fill the memory.
    if (end < 0) {
        if (m_buffer.size() - m_offset > maxEventLine)
            m_error = QStringLiteral("Hyprland sent an event line of over %1 bytes").arg(maxEventLine);
        return std::nullopt;
    }
    if (end - m_offset > maxEventLine) {
        m_error = QStringLiteral("Hyprland sent an event line of over %1 bytes").arg(maxEventLine);
        return std::nullopt;
    }
    const QByteArray line = m_buffer.mid(m_offset, end - m_offset);
    m_offset = end + 1;
    // Only the first ">>" separates, so the data may contain another. In "closewindow>>5f" it is
    // at 11: the name is the first 11 bytes and the data starts at 13. Zero, an empty name, is
    // refused like a missing separator.
    const qsizetype separator = line.indexOf(">>");
    if (separator <= 0) {
        m_error = QStringLiteral("Hyprland sent something that is not an event");
        return std::nullopt;
    }
    return Event{line.left(separator), line.mid(separator + 2)};
}

EventStream::~EventStream()
{
    close();
}

bool EventStream::open(const QString &socket, std::function<void(const Event &)> onEvent,
                       std::function<void(const QString &)> onLost)
{
    close();
    // A fresh decoder, so that neither half a line nor an error of the previous connection carries
    // over.
    m_decoder = LineDecoder();
    m_fd = connectTo(socket, &m_error);
    if (m_fd < 0)
        return false;
    m_onEvent = std::move(onEvent);
    m_onLost = std::move(onLost);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { read(); });
    return true;
}

void EventStream::close()
{
    // close() may run inside the notifier's own signal; disabled first, it
    // does not watch the closed descriptor until it goes.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // Deletion is left to the event loop, because the notifier may still be emitting the
        // signal that led here.
        m_notifier.release()->deleteLater();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void EventStream::read()
{
    char buffer[65536];
    std::optional<QString> closed;
    // A bounded read per wake-up: a peer that writes without pause cannot
    // keep the loop here; the notifier fires again for the rest.
    for (int reads = 0; reads < 16 && !closed; ++reads) {
        // At most 16 reads of 64 KiB, so 1 MiB for each wake-up.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0)
            m_decoder.feed(QByteArray(buffer, n));
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else if (n == 0 || errno != EINTR)
            closed = n == 0 ? QStringLiteral("Hyprland closed the event socket") : systemError();
    }
    // What came before a close still counts. The handler may close this
    // stream: stop then.
    while (m_fd >= 0) {
        std::optional<Event> event = m_decoder.next();
        if (!event)
            break;
        if (m_onEvent)
            m_onEvent(*event);
    }
    // A handler that closed the stream itself gets no loss report. Otherwise the socket's own
    // reason goes before the decoder's.
    if (m_fd >= 0 && (closed || m_decoder.broken()))
        fail(closed ? *closed : m_decoder.error());
}

void EventStream::fail(const QString &reason)
{
    m_error = reason;
    // Closed before the callback runs, so the callback finds isOpen() false and may open the
    // stream again.
    close();
    if (auto lost = std::move(m_onLost)) {
        // A moved-from std::function has no specified content, so it is emptied by hand, and
        // before the call: afterwards it would wipe a callback that a new open() had just set.
        m_onLost = nullptr;
        lost(reason);
    }
}

} // namespace vexlo::hypr
