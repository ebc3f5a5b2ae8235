// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>

#include <functional>
#include <mutex>

namespace vexlo {

class JsonObjectView;

// The native-messaging channel of a browser-started instance: frames out on
// one descriptor from any thread, frames in on one reader thread.
class MessageChannel {
public:
    MessageChannel(int inputFd, int outputFd);

    // Writes one whole frame; callable from any thread. Write errors (a
    // closed pipe included) are ignored.
    void send(const QJsonObject &message);

    using Handler = std::function<void(const JsonObjectView &message)>;
    // Starts the reader thread. Each message goes to `handler` on that thread,
    // one at a time. `onEndOfInput` runs on the reader thread every time it
    // meets the end of input (it keeps trying until the process ends).
    // Once the input has rested for a moment after one or more large frames,
    // the reader gives back the buffers it kept for them, then
    // `afterLargeInput` runs on the reader thread: the allocator keeps what
    // they took until it is told to give it back.
    void startMessageReader(Handler handler, std::function<void()> onEndOfInput,
                            std::function<void()> afterLargeInput = {});

private:
    int m_input;
    int m_output;
    std::mutex m_writeMutex;
};

inline constexpr uint32_t kLargeFrameBytes = 256 * 1024;
inline constexpr int kInputRestMs = 200;

// Frame bytes for one message: the 4-byte native-order length, then the
// compact JSON body. Empty when the message cannot be serialised.
QByteArray encodeFrame(const QJsonObject &message);

// The process's channel, for senders anywhere in the program. A directly
// launched instance has none, and sending there does nothing.
void setProcessChannel(MessageChannel *channel);
void sendMessage(const QJsonObject &message);

} // namespace vexlo
