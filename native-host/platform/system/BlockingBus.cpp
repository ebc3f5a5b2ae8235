// SPDX-License-Identifier: MIT
#include "BlockingBus.h"

#include "SocketIo.h"

#include <QHash>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexlo {

namespace {

// A message over this is not from a bus we want to talk to.
constexpr qsizetype kMaxMessage = 1 << 20;

// These numbers go on the wire as they are. awaitReply skips whatever is neither a return nor an
// error, signals among them.
enum MessageType : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3 };
// Header field codes of the D-Bus protocol. A field with another code is still read by awaitReply,
// to get past it, but its value is not kept.
enum HeaderField : std::uint8_t { Path = 1, Interface = 2, Member = 3, ErrorName = 4, ReplySerial = 5, Destination = 6,
                                  Signature = 8 };

// The wire format, little-endian, with each value aligned to its size from
// the start of the message.
class Writer {
public:
    QByteArray bytes;

    // Padding counts from the start of `bytes`, so a Writer must begin where the alignment of its
    // content begins: at offset 6, align(4) adds two zero bytes.
    void align(int n)
    {
        while (bytes.size() % n)
            bytes.append('\0');
    }
    void byte(std::uint8_t value) { bytes.append(char(value)); }
    void u32(std::uint32_t value)
    {
        align(4);
        for (int i = 0; i < 4; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    }
    // Overwrites four bytes that u32() put there earlier, for lengths known only once what follows
    // has been written. It neither aligns nor grows the buffer.
    void patch(qsizetype at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xff);
    }
    // The length leaves out the closing nul, which is still written; Reader::text() counts on the
    // same layout.
    void string(const QByteArray &text)
    {
        u32(std::uint32_t(text.size()));
        bytes += text;
        bytes.append('\0');
    }
    // Unlike string(), the length is a single byte and needs no alignment, so the text must stay
    // within 255 bytes.
    void signature(const QByteArray &text)
    {
        byte(std::uint8_t(text.size()));
        bytes += text;
        bytes.append('\0');
    }
    // An array of strings.
    void strings(const QStringList &list)
    {
        // Holds the place of the array's length, which counts the bytes after it, including
        // padding between the strings. For {"a", "bc"} that is 6 bytes, 2 of padding and 7 more,
        // so 15 is patched in.
        u32(0);
        const qsizetype length = bytes.size() - 4;
        const qsizetype start = bytes.size();
        for (const QString &text : list)
            string(text.toUtf8());
        patch(length, std::uint32_t(bytes.size() - start));
    }
};

// Reads values between two offsets of a message in either byte order. The first read that does not
// fit clears m_ok, which is never set again, and failed reads return zero or empty values; a
// caller can read several values and check ok() afterwards. Offsets are absolute in the buffer, so
// the message must start at its byte 0 for the alignment to be right.
class Reader {
public:
    Reader(const QByteArray &bytes, bool little, qsizetype start, qsizetype end)
        : m_bytes(bytes), m_little(little), m_at(start), m_end(end)
    {
    }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at >= m_end; }

    void align(int n)
    {
        while (m_at % n)
            ++m_at;
        // Padding may lead past the end; standing exactly at the end is still fine.
        if (m_at > m_end)
            m_ok = false;
    }
    std::uint8_t byte()
    {
        if (m_at + 1 > m_end) {
            m_ok = false;
            return 0;
        }
        return std::uint8_t(m_bytes.at(m_at++));
    }
    std::uint32_t u32()
    {
        align(4);
        if (!m_ok || m_at + 4 > m_end) {
            m_ok = false;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t b = std::uint8_t(m_bytes.at(m_at + i));
            // For the bytes 01 00 00 00, little-endian gives 1 and big-endian gives 16777216.
            value |= m_little ? b << (8 * i) : b << (8 * (3 - i));
        }
        m_at += 4;
        return value;
    }
    QByteArray string() { return text(u32()); }
    QByteArray signature() { return text(byte()); }
    // One value of a single complete type we know, else nothing (and the
    // reader can go no further).
    BlockingBus::Value value(char type)
    {
        // D-Bus booleans take four bytes, hence u32() for 'b'. An object path has the same layout
        // as a string.
        switch (type) {
        case 'b':
            return u32() != 0;
        case 's':
        case 'o':
            return QString::fromUtf8(string());
        case 'g':
            return QString::fromUtf8(signature());
        case 'u':
            // The number is read only to move past it. The caller gets an empty value while ok()
            // stays true, so this is no failure.
            u32();
            return std::monostate{};
        case 'v': {
            const QByteArray inner = signature();
            // Only a variant holding a single one-letter type can be read; one holding an array,
            // such as "as", fails the reader.
            if (inner.size() != 1) {
                m_ok = false;
                return std::monostate{};
            }
            return value(inner.at(0));
        }
        default:
            m_ok = false;
            return std::monostate{};
        }
    }

private:
    // `length` bytes and the nul after them.
    QByteArray text(std::uint32_t length)
    {
        // The extra 1 is the nul, which has to lie within the range as well. The check comes
        // before m_at moves, so a length beyond the message reads nothing.
        if (!m_ok || qsizetype(length) + 1 > m_end - m_at) {
            m_ok = false;
            return {};
        }
        const QByteArray bytes = m_bytes.mid(m_at, length);
        m_at += length + 1;
        return bytes;
    }

    // A reference, not a copy: the buffer must outlive the reader and must not be changed while it
    // reads.
    const QByteArray &m_bytes;
    bool m_little;
    qsizetype m_at;
    qsizetype m_end;
    bool m_ok = true;
};

} // namespace

BlockingBus::~BlockingBus()
{
    close();
}

// Can be called repeatedly. The buffer goes with the socket, so that half a message from one
// connection is never read as the start of the next. m_error and m_serial stay, which lets callers
// close first and still report the reason.
void BlockingBus::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

// Builds the whole message: fixed header, header fields, padding, body. An empty interface or
// service leaves its field out, and a call without arguments has no signature field.
QByteArray BlockingBus::methodCall(std::uint32_t serial, const QString &service, const QString &path,
                                   const QString &interface, const QString &member,
                                   const std::vector<Argument> &arguments)
{
    // The body is built first because the header states its length and signature; a text followed
    // by a list gives "sas". Its own Writer aligns from 0, which stays right since the body is
    // joined on at a multiple of 8.
    Writer body;
    QByteArray signature;
    for (const Argument &argument : arguments) {
        if (const QString *text = std::get_if<QString>(&argument)) {
            body.string(text->toUtf8());
            signature += 's';
        } else {
            body.strings(std::get<QStringList>(argument));
            signature += "as";
        }
    }
    Writer message;
    // Little-endian marker, message type, no flags, protocol version 1. With the three numbers
    // after them this makes 16 bytes, the same fixed part that awaitReply reads.
    message.byte('l');
    message.byte(MethodCall);
    message.byte(0);
    message.byte(1);
    message.u32(std::uint32_t(body.bytes.size()));
    message.u32(serial);
    message.u32(0);
    const qsizetype fieldsLength = message.bytes.size() - 4;
    const qsizetype fieldsStart = message.bytes.size();
    // A field is a struct, so it starts at a multiple of 8: its code, then a variant made of a
    // one-letter signature and the value. Type "g" needs the short form with a one-byte length.
    const auto field = [&message](HeaderField code, const char *type, const QByteArray &value) {
        message.align(8);
        message.byte(code);
        message.signature(type);
        if (type[0] == 'g')
            message.signature(value);
        else
            message.string(value);
    };
    field(Path, "o", path.toUtf8());
    if (!interface.isEmpty())
        field(Interface, "s", interface.toUtf8());
    field(Member, "s", member.toUtf8());
    if (!service.isEmpty())
        field(Destination, "s", service.toUtf8());
    if (!signature.isEmpty())
        field(Signature, "g", signature);
    // Must come before the final align: the length of the fields leaves out the padding between
    // them and the body.
    message.patch(fieldsLength, std::uint32_t(message.bytes.size() - fieldsStart));
    message.align(8);
    return message.bytes + body.bytes;
}

// Tries the entries of the address in turn until one accepts the socket, the authentication and
// the Hello call. One deadline covers them all, so a slow entry takes time from those after it.
bool BlockingBus::connect(const QString &address, std::chrono::milliseconds timeout)
{
    close();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const QString &entry : address.split(u';', Qt::SkipEmptyParts)) {
        if (!connectTo(entry, deadline))
            continue;
        // EXTERNAL authentication: the kernel tells the bus who we are.
        const QByteArray uid = QByteArray::number(::getuid()).toHex();
        QByteArray line;
        // The protocol wants a nul byte before the first command. The user id is sent as the hex
        // of its decimal digits: 1000 becomes 31303030.
        if (send(QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline)) {
            // The answer is a text line that may arrive in pieces. The size limit stops a peer
            // that sends data without ever ending the line.
            while (!m_buffer.contains("\r\n") && m_buffer.size() < 4096) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                    break;
                char chunk[512];
                const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
                if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
                    break;
                if (n > 0)
                    m_buffer.append(chunk, n);
            }
            const qsizetype end = m_buffer.indexOf("\r\n");
            line = end >= 0 ? m_buffer.left(end) : QByteArray();
            // Bytes after the line stay in the buffer, where awaitReply looks first.
            m_buffer = end >= 0 ? m_buffer.mid(end + 2) : QByteArray();
        }
        // `line` is also empty when sending failed or no full line came, so those cases end here
        // as well.
        if (!line.startsWith("OK ") || !send("BEGIN\r\n", deadline)) {
            m_error = QStringLiteral("the bus refused us");
            close();
            continue;
        }
        // A bus expects Hello as the first call on a connection and serves no other before it.
        const std::uint32_t serial = ++m_serial;
        if (send(methodCall(serial, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("Hello"), {}),
                 deadline)
            && awaitReply(serial, deadline))
            return true;
        close();
    }
    // A reason already recorded is kept. This text is for entries passed over without one, such as
    // those that are not "unix:".
    if (m_error.isEmpty())
        m_error = QStringLiteral("no bus at that address");
    return false;
}

// Opens a socket to one address entry and leaves it in m_fd. It handles "path" and "abstract" and
// ignores other keys, such as "guid"; values are percent-decoded.
bool BlockingBus::connectTo(const QString &entry, std::chrono::steady_clock::time_point deadline)
{
    if (!entry.startsWith(QLatin1String("unix:")))
        return false;
    QByteArray path;
    bool abstract = false;
    for (const QString &pair : entry.mid(5).split(u',')) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = pair.left(equals);
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
        if (key == QLatin1String("path"))
            path = value;
        else if (key == QLatin1String("abstract")) {
            path = value;
            abstract = true;
        }
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts after a leading nul byte, which the zeroed address already provides.
    const qsizetype offset = abstract ? 1 : 0;
    // Being strictly smaller than sun_path leaves room for the nul that ends a file path.
    if (path.isEmpty() || size_t(path.size() + offset) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    // The length counts the closing nul of a file path but not of an abstract name, where an extra
    // byte would be part of the name. /run/user/1000/bus therefore adds 18 + 1 bytes to the
    // offset.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(offset + path.size()) + (abstract ? 0 : 1));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;
    // The socket does not block, so a connection may still be under way. Once it is writable,
    // SO_ERROR tells whether it succeeded; writability alone does not.
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        pollfd p{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || ::poll(&p, 1, remainingMs(deadline)) <= 0
            || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(error ? error : errno));
            close();
            return false;
        }
    }
    return true;
}

// Only records the failure; closing is left to the callers, connect() and call().
bool BlockingBus::send(const QByteArray &bytes, std::chrono::steady_clock::time_point deadline)
{
    if (sendAll(m_fd, bytes, deadline))
        return true;
    m_error = QStringLiteral("the bus does not take what we send");
    return false;
}

// Sends one call and waits for its answer, with one deadline for both. Nothing means failure, with
// the reason in m_error; an answer without a value is an engaged optional holding an empty one.
std::optional<BlockingBus::Value> BlockingBus::call(const QString &service, const QString &path, const QString &interface,
                                                    const QString &member, const std::vector<Argument> &arguments,
                                                    std::chrono::milliseconds timeout)
{
    // Cleared before anything can fail, so the flag speaks of this call and not of an earlier one.
    m_timedOut = false;
    if (m_fd < 0) {
        m_error = QStringLiteral("not connected");
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::uint32_t serial = ++m_serial;
    if (!send(methodCall(serial, service, path, interface, member, arguments), deadline)) {
        // Part of the message may already be out, and anything sent after it would be read as its
        // remainder.
        close();
        return std::nullopt;
    }
    return awaitReply(serial, deadline);
}

// Takes whole messages off the buffer until the one answering `serial` turns up, and reads more
// from the socket in between. Running out of time leaves the connection open: the late answer is
// dropped by a later call, since its serial does not match.
std::optional<BlockingBus::Value> BlockingBus::awaitReply(std::uint32_t serial, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Every whole message in the buffer.
        while (m_buffer.size() >= 16) {
            const bool little = m_buffer.at(0) == 'l';
            if (!little && m_buffer.at(0) != 'B') {
                m_error = QStringLiteral("the bus speaks no D-Bus");
                close();
                return std::nullopt;
            }
            // Bytes 4 to 16 hold the body length, the sender's own serial, which is skipped, and
            // the length of the header fields.
            Reader fixed(m_buffer, little, 4, 16);
            const std::uint32_t bodyLength = fixed.u32();
            fixed.u32();
            const std::uint32_t fieldsLength = fixed.u32();
            // The body starts at the next multiple of 8. With 100 bytes of fields and 20 of body,
            // the header ends at 116, is padded to 120, and the message takes 140 bytes.
            qsizetype headerEnd = 16 + qsizetype(fieldsLength);
            while (headerEnd % 8)
                ++headerEnd;
            const qsizetype total = headerEnd + qsizetype(bodyLength);
            // Checked before waiting for the rest, so a huge announced length does not make the
            // buffer grow towards it.
            if (fieldsLength > kMaxMessage || bodyLength > kMaxMessage || total > kMaxMessage) {
                m_error = QStringLiteral("a message over any sane size");
                close();
                return std::nullopt;
            }
            // Incomplete: the bytes stay in the buffer, and the message is parsed from its start
            // again after the next read.
            if (m_buffer.size() < total)
                break;
            const std::uint8_t type = std::uint8_t(m_buffer.at(1));
            std::uint32_t replySerial = 0;
            QByteArray signature;
            QString errorName;
            Reader fields(m_buffer, little, 16, 16 + qsizetype(fieldsLength));
            while (fields.ok() && !fields.atEnd()) {
                fields.align(8);
                const std::uint8_t code = fields.byte();
                const QByteArray fieldType = fields.signature();
                if (!fields.ok() || fieldType.size() != 1)
                    break;
                // Handled apart from value(), which would drop the number, and the reply serial is
                // what matches an answer to its call.
                if (fieldType == "u") {
                    const std::uint32_t number = fields.u32();
                    if (code == ReplySerial)
                        replySerial = number;
                    continue;
                }
                const Value value = fields.value(fieldType.at(0));
                if (code == Signature && std::holds_alternative<QString>(value)) {
                    signature = std::get<QString>(value).toLatin1();
                } else if (code == ErrorName && std::holds_alternative<QString>(value)) {
                    errorName = std::get<QString>(value);
                }
            }
            // Copied out before it is removed, so that offsets still count from the start of the
            // message. From here the message is consumed, whatever comes of it, and `fields` must
            // not be used again.
            const QByteArray message = m_buffer.left(total);
            m_buffer.remove(0, total);
            if ((type != MethodReturn && type != Error) || replySerial != serial)
                continue;
            Reader reply(message, little, headerEnd, total);
            // Only the first value of an answer is read. A signature starting with a container,
            // such as "as", fails the reader and ends as an unreadable answer.
            const Value first = signature.isEmpty() ? Value{} : reply.value(signature.at(0));
            // Comes before the ok() check, so an error whose text cannot be read still reports its
            // name.
            if (type == Error) {
                m_error = errorName;
                if (const QString *text = std::get_if<QString>(&first))
                    m_error += QStringLiteral(": ") + *text;
                return std::nullopt;
            }
            if (!reply.ok()) {
                m_error = QStringLiteral("an answer we cannot read");
                return std::nullopt;
            }
            return first;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        // A signal interrupted the wait; the next round computes the remaining time from the same
        // deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            m_error = QStringLiteral("no answer in time");
            // Only a wait that ran out counts as timed out, not a failing poll.
            m_timedOut = ready == 0;
            return std::nullopt;
        }
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_buffer.append(chunk, n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        m_error = QStringLiteral("the bus closed the connection");
        close();
        return std::nullopt;
    }
}

// Asks a question once per process and remembers the outcome, failures included: a service that
// did not answer is not asked again. The timeout is not part of the key, so the first caller's
// decides.
std::optional<BlockingBus::Value> askSessionBusOnce(const QString &address, const QString &service, const QString &path,
                                                     const QString &interface, const QString &member,
                                                     const std::vector<BlockingBus::Argument> &arguments,
                                                     std::chrono::milliseconds timeout, bool *late)
{
    struct Asked {
        std::optional<BlockingBus::Value> answer;
        bool late = false;
    };
    static QMutex mutex;
    static QHash<QString, Asked> answers;
    QString key = address + u'\n' + service + u'\n' + path + u'\n' + interface + u'\n' + member;
    for (const BlockingBus::Argument &argument : arguments)
        key += u'\n' + (std::holds_alternative<QString>(argument) ? std::get<QString>(argument) : std::get<QStringList>(argument).join(u'\t'));
    // Held while the bus is being asked, so a second thread with the same question waits for the
    // answer instead of asking too. Other questions wait as well, for up to the timeout.
    QMutexLocker lock(&mutex);
    auto known = answers.constFind(key);
    if (known == answers.cend()) {
        Asked asked;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        BlockingBus bus;
        if (!address.isEmpty() && bus.connect(address, timeout)) {
            // Connecting and asking share the timeout: of 1000 ms, a connection that took 300
            // leaves 700. At least 1 ms is passed on, since the rest may be zero or negative.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            asked.answer = bus.call(service, path, interface, member, arguments, std::max(left, std::chrono::milliseconds(1)));
            // Set only when the call itself ran out of time; a failed connection leaves it false.
            asked.late = !asked.answer && bus.timedOut();
        }
        known = answers.insert(key, asked);
    }
    // `known` points into the shared table, so it is read while the lock is still held.
    if (late)
        *late = known->late;
    return known->answer;
}

} // namespace vexlo
