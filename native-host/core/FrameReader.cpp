// SPDX-License-Identifier: MIT
#include "FrameReader.h"

#include "DebugLog.h"
#include "LogText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vexlo {

size_t FdByteSource::readFully(char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(m_fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t MemoryByteSource::readFully(char *buffer, size_t size)
{
    const size_t n = std::min(size, m_size - m_at);
    if (n > 0)
        std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return n;
}

void FrameReader::discard(uint32_t length)
{
    char chunk[64 * 1024];
    while (length > 0) {
        const size_t want = std::min<size_t>(length, sizeof chunk);
        const size_t got = m_source.readFully(chunk, want);
        if (got != want)
            return; // the next read meets the end of input
        length -= static_cast<uint32_t>(got);
    }
}

FrameResult FrameReader::readMessage()
{
    char prefix[4];
    if (m_source.readFully(prefix, sizeof prefix) != sizeof prefix) {
        debugLog(QStringLiteral("Connection closed (EOF on stdin) - extension disconnected, exiting..."));
        return {FrameResult::Status::EndOfInput, {}};
    }
    uint32_t length = 0;
    std::memcpy(&length, prefix, sizeof length);
    if (length == 0 || length > kMaxIncomingFrame) {
        debugLog(QStringLiteral("Invalid message length: %1").arg(length));
        // The browser sends up to 64 MiB: a rejected body is drained so the
        // next frame starts where it should, without taking memory for it.
        // Taking its bytes as lengths instead would lose every later message.
        discard(length);
        return {};
    }
    if (m_source.readFully(m_json.bodyBuffer(length), length) != length) {
        debugLog(QStringLiteral("Incomplete message data"));
        return {};
    }
    FrameResult result;
    result.message = m_json.parseBody(length);
    if (!result.message)
        return result;
    result.status = FrameResult::Status::Message;
    result.bodyBytes = length;
    if (const auto action = result.message->string("action"))
        debugLog(QStringLiteral("Received message: ") + logText(qtString(*action)));
    return result;
}

} // namespace vexlo
