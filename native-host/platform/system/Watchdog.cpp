// SPDX-License-Identifier: MIT
#include "Watchdog.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QMap>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Cleans up after a process from a second one that outlives it. The Watchdog class spawns
// m_program with one end of a socket pair and sends it orders; runWatchdog is the loop that
// receives such orders. It keeps the latest undo steps of each owner and at most one guarded
// connection, which it shuts down when no sign of life comes within the deadline. The end of the
// channel means that the sender is gone: the loop then shuts the connection and runs the steps.
// m_undo keeps a copy of the steps on the sending side, so that a restarted watchdog can be told
// again.
extern char **environ;

namespace vexlo {

namespace {

// The orders, one datagram each: a kind byte and its payload.
constexpr char kUndo = 'U';   // owner, steps
constexpr char kArm = 'W';    // deadline in milliseconds; the descriptor comes along
constexpr char kAlive = 'A';
constexpr char kDisarm = 'I';

// Limits the payload; the kind byte comes on top, hence the receive buffer of one byte more.
constexpr qsizetype kMaxOrder = 64 * 1024;
constexpr int kChannelFd = 3;
// How long one step may take once we are gone.
constexpr auto kStepTimeout = std::chrono::milliseconds(1000);

// Writes the owner, the step count, then each step behind a tag: 0 for a socket message, 1 for a
// bus call. Arguments of a call carry a tag too, 0 for a string and 1 for a list. decodeSteps must
// read the same fields in the same order and widths.
QByteArray encodeSteps(const QString &owner, const std::vector<Watchdog::Step> &steps)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << owner << quint32(steps.size());
    for (const Watchdog::Step &step : steps) {
        if (const auto *message = std::get_if<Watchdog::SocketMessage>(&step)) {
            out << quint8(0) << message->socketPath << message->bytes;
            continue;
        }
        const auto &call = std::get<Watchdog::BusCall>(step);
        out << quint8(1) << call.service << call.path << call.interface << call.member << quint32(call.arguments.size());
        for (const BlockingBus::Argument &argument : call.arguments) {
            if (const QString *text = std::get_if<QString>(&argument))
                out << quint8(0) << *text;
            else
                out << quint8(1) << std::get<QStringList>(argument);
        }
    }
    return bytes;
}

bool decodeSteps(const QByteArray &bytes, QString &owner, std::vector<Watchdog::Step> &steps)
{
    QDataStream in(bytes);
    quint32 count = 0;
    in >> owner >> count;
    // A failed read leaves the stream in its error state, so a count larger than the data ends the
    // loop at the first missing field. The half-read step is still added; callers must drop the
    // steps when the result is false.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        quint8 kind = 0;
        in >> kind;
        if (kind == 0) {
            Watchdog::SocketMessage message;
            in >> message.socketPath >> message.bytes;
            steps.push_back(message);
            continue;
        }
        Watchdog::BusCall call;
        quint32 arguments = 0;
        in >> call.service >> call.path >> call.interface >> call.member >> arguments;
        for (quint32 a = 0; a < arguments && in.status() == QDataStream::Ok; ++a) {
            quint8 type = 0;
            in >> type;
            if (type == 0) {
                QString text;
                in >> text;
                call.arguments.emplace_back(text);
            } else {
                QStringList list;
                in >> list;
                call.arguments.emplace_back(list);
            }
        }
        steps.push_back(call);
    }
    return in.status() == QDataStream::Ok;
}

void runSocketMessage(const Watchdog::SocketMessage &message)
{
    const QByteArray path = QFile::encodeName(message.socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the closing zero byte, which the zeroed address supplies: with
    // the 108 bytes of Linux, 107 still fit.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The socket blocks, so this limit keeps both connect and send from hanging on a peer that
    // does not accept or read.
    const timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::send(fd, message.bytes.constData(), size_t(message.bytes.size()), MSG_NOSIGNAL) == message.bytes.size()) {
        // The answer says it was done; what it says does not matter here.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, int(kStepTimeout.count()));
    }
    ::close(fd);
}

void cut(int &fd)
{
    if (fd < 0)
        return;
    // Ends the connection for every copy of it, ours and the stopped
    // process's: the compositor sees it close.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
}

} // namespace

Watchdog::Watchdog(Log log, QString program)
    : m_log(std::move(log))
    , m_program(std::move(program))
{
}

Watchdog::~Watchdog()
{
    // To the watchdog this looks the same as our death: it shuts a connection it still guards and
    // runs the steps it still holds. Whatever should survive has to be disarmed or withdrawn with
    // an empty step list before.
    if (m_channel >= 0)
        ::close(m_channel);
    // It ends by itself now; a watchdog that is already gone is collected.
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, WNOHANG);
}

bool Watchdog::start()
{
    if (m_channel >= 0)
        return true;
    // A failure to start is final for this object, so later orders neither try again nor repeat
    // the log line.
    if (m_failed)
        return false;
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        m_failed = true;
        m_log(QStringLiteral("Watchdog: no channel (") + QString::fromLocal8Bit(std::strerror(errno)) + u')');
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing of ours but the channel: the browser's pipes on our standard
    // input and output must close when we do.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The copy made by dup2 is not close-on-exec, unlike both ends of the pair, so descriptor 3 is
    // what the new program keeps of the channel.
    posix_spawn_file_actions_adddup2(&actions, pair[1], kChannelFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: whoever ends our process group does not end it.
    // Signals we block or ignore are not its business.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and the default set above take effect only through these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray program = QFile::encodeName(m_program);
    char name[] = "vexlo";
    char argument[64];
    std::strncpy(argument, watchdogArgument, sizeof argument - 1);
    argument[sizeof argument - 1] = '\0';
    char *argv[] = {name, argument, nullptr};
    pid_t pid = 0;
    // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
    // Our copy of the child's end is closed right after: if it stayed open, sending to a dead
    // watchdog would not fail and its end would go unnoticed.
    const int error = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (error != 0) {
        ::close(pair[0]);
        m_failed = true;
        m_log(QStringLiteral("Watchdog: could not start (") + QString::fromLocal8Bit(std::strerror(error)) + u')');
        return false;
    }
    m_pid = pid;
    // Must be set before the orders are repeated: send() calls start(), which returns at once only
    // when the channel is open.
    m_channel = pair[0];
    // A new watchdog hears what the last one was told.
    for (auto it = m_undo.cbegin(); it != m_undo.cend(); ++it)
        send(kUndo, *it);
    return true;
}

bool Watchdog::send(char kind, const QByteArray &payload, int fd)
{
    const QByteArray order = kind + payload;
    // The second attempt is for a watchdog that has ended: start() makes a new one and repeats the
    // undo orders, then the order at hand goes out. An undo order may arrive twice that way, which
    // is harmless because it replaces the owner's steps.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!start())
            return false;
        iovec part{const_cast<char *>(order.constData()), size_t(order.size())};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        // SCM_RIGHTS gives the receiver a duplicate of the descriptor; the caller's own stays open
        // and remains the caller's to close.
        if (fd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
        }
        // A SOCK_SEQPACKET message goes out whole or not at all, so there is no remainder to send.
        if (::sendmsg(m_channel, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == order.size())
            return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false; // a busy watchdog misses a heartbeat, not more
        // The watchdog went away (someone ended it): start another.
        m_log(QStringLiteral("Watchdog: it went away; starting it again"));
        ::close(m_channel);
        m_channel = -1;
        ::waitpid(m_pid, nullptr, WNOHANG);
        m_pid = 0;
    }
    return false;
}

bool Watchdog::undoWhenGone(const QString &owner, std::vector<Step> steps)
{
    const QByteArray payload = encodeSteps(owner, steps);
    if (payload.size() > kMaxOrder) {
        m_log(QStringLiteral("Watchdog: too much to undo for ") + owner);
        return false;
    }
    // An empty list withdraws the owner's steps. The order is sent only if steps were recorded and
    // a watchdog is there to forget them.
    if (steps.empty()) {
        // Nothing to undo needs no watchdog.
        if (m_undo.remove(owner) == 0 || m_channel < 0)
            return true;
    } else {
        // Recorded before sending, so that a watchdog started by this very order, or by a later
        // one, hears of it.
        m_undo.insert(owner, payload);
    }
    return send(kUndo, payload);
}

void Watchdog::arm(int fd, double deadline)
{
    // Seconds become whole milliseconds in decimal text: 2.5 is sent as "2500".
    send(kArm, QByteArray::number(qint64(deadline * 1000)), fd);
}

void Watchdog::keepAlive()
{
    // send() would start a watchdog, and without a channel there is nobody to reassure.
    if (m_channel >= 0)
        send(kAlive, {});
}

void Watchdog::disarm()
{
    if (m_channel >= 0)
        send(kDisarm, {});
}

int runWatchdog(int channel)
{
    using Clock = std::chrono::steady_clock;
    // The default action of SIGPIPE would end the watchdog when a peer hangs up, and the remaining
    // steps would be lost.
    std::signal(SIGPIPE, SIG_IGN);
    // Steps by owner, in the order the owners first spoke.
    QMap<QString, std::vector<Watchdog::Step>> undo;
    QStringList owners;
    int guarded = -1;
    std::chrono::milliseconds deadline{0}; // armed when not zero
    Clock::time_point lastSign = Clock::now();
    QByteArray buffer(kMaxOrder + 1, '\0');
    for (;;) {
        int wait = -1;
        if (guarded >= 0 && deadline.count() > 0) {
            // With a deadline of 3000 and the last sign 2990 ms ago, poll waits 10 ms. Fractions
            // are cut off, so less than one millisecond left already counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastSign + deadline - Clock::now());
            if (left.count() <= 0) {
                // Only the connection is given up here. The undo steps wait until the channel
                // closes, since the process may still be running.
                cut(guarded); // our main thread stopped answering
                deadline = std::chrono::milliseconds(0);
                continue;
            }
            wait = int(left.count());
        }
        pollfd p{channel, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        // Time ran out: the top of the loop works out the deadline again and cuts.
        if (ready == 0)
            continue;
        iovec part{buffer.data(), size_t(buffer.size())};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the process that started us is gone
        // The kernel has already opened a passed descriptor in this process, so from here on it
        // must be either kept or closed.
        int passed = -1;
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
                std::memcpy(&passed, CMSG_DATA(header), sizeof(int));
        }
        const char kind = buffer.at(0);
        const QByteArray payload = buffer.mid(1, n - 1);
        switch (kind) {
        case kUndo: {
            QString owner;
            std::vector<Watchdog::Step> steps;
            // An order that cannot be read leaves the owner's earlier steps in force.
            if (!decodeSteps(payload, owner, steps))
                break;
            // QMap sorts by key, so this list alone keeps the order. An owner that withdraws its
            // steps and returns later keeps its old place.
            if (!owners.contains(owner))
                owners << owner;
            undo[owner] = std::move(steps);
            break;
        }
        case kArm:
            // A plain close drops only our duplicate; the connection lives on in the process that
            // passed it. cut() would end it for both.
            if (guarded >= 0)
                ::close(guarded);
            guarded = passed;
            // Ownership has moved to guarded, so the close after the switch must not touch it.
            passed = -1;
            // Text that is not a number reads as 0: the connection is then held without a time
            // limit and shut only when the channel ends.
            deadline = std::chrono::milliseconds(payload.toLongLong());
            lastSign = Clock::now();
            break;
        case kAlive:
            lastSign = Clock::now();
            break;
        case kDisarm:
            if (guarded >= 0)
                ::close(guarded);
            guarded = -1;
            deadline = std::chrono::milliseconds(0);
            break;
        default:
            break;
        }
        // Closes a descriptor that came with an order other than kArm, which would otherwise leak.
        if (passed >= 0)
            ::close(passed);
    }
    // We are on our own now. The guarded connection goes first: it may be
    // holding the keyboard.
    cut(guarded);
    BlockingBus bus;
    for (const QString &owner : std::as_const(owners)) {
        for (const Watchdog::Step &step : undo.value(owner)) {
            if (const auto *message = std::get_if<Watchdog::SocketMessage>(&step)) {
                runSocketMessage(*message);
                continue;
            }
            const auto &call = std::get<Watchdog::BusCall>(step);
            // Connects at the first bus call, so socket messages alone need no bus. If that fails,
            // only this step is skipped, and the next bus call tries again.
            if (!bus.connected() && !bus.connect(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kStepTimeout))
                continue;
            bus.call(call.service, call.path, call.interface, call.member, call.arguments, kStepTimeout);
        }
    }
    return 0;
}

} // namespace vexlo
