// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace vexlo {

// What is left of a deadline in milliseconds, for poll(2): never negative.
inline int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Sends all of `bytes` on a non-blocking socket, waiting for room until the
// deadline; false when the peer went away or took nothing in time.
inline bool sendAll(int fd, const QByteArray &bytes, std::chrono::steady_clock::time_point deadline)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd p{fd, POLLOUT, 0};
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&p, 1, remainingMs(deadline)) > 0)
            continue;
        return false;
    }
    return true;
}

// Appends `bytes` to a stream buffer whose first `consumed` bytes were handed
// out already, dropping those first so that the buffer does not grow without
// end over a long-lived connection.
inline void appendToStream(QByteArray &buffer, qsizetype &consumed, const QByteArray &bytes)
{
    if (consumed > 0 && consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
    } else if (consumed > (1 << 16)) {
        buffer.remove(0, consumed);
        consumed = 0;
    }
    buffer.append(bytes);
}

} // namespace vexlo
