// SPDX-License-Identifier: MIT
#include "MessageChannel.h"

#include "DebugLog.h"
#include "FrameReader.h"
#include "JsonReader.h"

#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vexlo {

// Turns JSON objects into length-prefixed frames on an output descriptor and passes the frames
// read from an input descriptor to a handler. Senders build their frame before taking the write
// mutex, so only the writing is serialised. Reading runs on a detached thread whose loop has no
// exit, and the callbacks run there too, so a slow handler delays the next read. A process-wide
// atomic pointer lets code that holds no channel send through one.
QByteArray encodeFrame(const QJsonObject &message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (body.isEmpty() || static_cast<quint64>(body.size()) > UINT32_MAX)
        return {};
    // The prefix counts the body alone: {"action":"pong"} is 17 bytes, so it holds 17 and the
    // frame is 21 bytes long.
    const uint32_t length = static_cast<uint32_t>(body.size());
    QByteArray frame(static_cast<qsizetype>(sizeof length), Qt::Uninitialized);
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(body);
    return frame;
}

namespace {

// Whether the descriptor becomes readable (data or its end) within the time.
bool inputArrives(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    // A failed poll (-1) counts as input, so the caller goes on to read; only a full timeout (0)
    // gives false.
    return ready != 0;
}

} // namespace

MessageChannel::MessageChannel(int inputFd, int outputFd)
    : m_input(inputFd)
    , m_output(outputFd)
{
}

void MessageChannel::send(const QJsonObject &message)
{
    const QByteArray frame = encodeFrame(message);
    if (frame.isEmpty()) {
        debugLog(QStringLiteral("Failed to serialize message"));
        return;
    }
    // Prefix and body leave together, and no other sender's frame can come
    // between a partial write and its rest.
    std::lock_guard lock(m_writeMutex);
    const char *data = frame.constData();
    size_t left = static_cast<size_t>(frame.size());
    while (left > 0) {
        const ssize_t written = ::write(m_output, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void MessageChannel::startMessageReader(Handler handler, std::function<void()> onEndOfInput,
                                        std::function<void()> afterLargeInput)
{
    debugLog(QStringLiteral("Starting message reader thread"));
    // The descriptor is copied in and `this` is not captured, so the loop never touches the
    // channel object.
    std::thread([input = m_input, handler = std::move(handler), onEndOfInput = std::move(onEndOfInput),
                 afterLargeInput = std::move(afterLargeInput)] {
        FdByteSource source(input);
        FrameReader reader(source);
        bool largeInput = false;
        for (;;) {
            // Once per burst, not per frame: only a pause in the input ends it.
            if (largeInput && !inputArrives(input, kInputRestMs)) {
                largeInput = false;
                reader.releaseMemory();
                if (afterLargeInput)
                    afterLargeInput();
            }
            FrameResult result = reader.readMessage();
            if (result.status == FrameResult::Status::Message) {
                // Stays set through later small frames: 300 KiB followed by 1 KiB still ends in
                // one release. While it is unset, the loop reads without polling first.
                largeInput |= result.bodyBytes >= kLargeFrameBytes;
                handler(*result.message);
                continue;
            }
            if (result.status == FrameResult::Status::EndOfInput)
                onEndOfInput();
            // Bounds the spinning after errors and after the end of input.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }).detach();
}

namespace {
// Not owned: the channel must outlive every send made through this pointer.
std::atomic<MessageChannel *> g_channel{nullptr};
} // namespace

void setProcessChannel(MessageChannel *channel)
{
    g_channel.store(channel);
}

void sendMessage(const QJsonObject &message)
{
    if (MessageChannel *channel = g_channel.load())
        channel->send(message);
}

} // namespace vexlo
