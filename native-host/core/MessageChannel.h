// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>

#include <functional>
#include <mutex>

namespace vexlo {

// The native-messaging channel of a browser-started instance: frames out on
// one descriptor from any thread, frames in on one reader thread.
class MessageChannel {
public:
    MessageChannel(int inputFd, int outputFd);

    // Writes one whole frame; callable from any thread. Write errors (a
    // closed pipe included) are ignored.
    void send(const QJsonObject &message);

    using Handler = std::function<void(const QJsonObject &message)>;
    // Starts the reader thread. Each message goes to `handler` on that thread,
    // one at a time. `onEndOfInput` runs on the reader thread every time it
    // meets the end of input (it keeps trying until the process ends).
    // `afterLargeInput` runs on the reader thread once the input has rested
    // for a moment after one or more frames of a megabyte or more: the
    // allocator keeps what they took until it is told to give it back.
    void startMessageReader(Handler handler, std::function<void()> onEndOfInput,
                            std::function<void()> afterLargeInput = {});

private:
    int m_input;
    int m_output;
    std::mutex m_writeMutex;
};

inline constexpr uint32_t kLargeFrameBytes = 1024 * 1024;
inline constexpr int kInputRestMs = 200;

// Frame bytes for one message: the 4-byte native-order length, then the
// compact JSON body. Empty when the message cannot be serialised.
QByteArray encodeFrame(const QJsonObject &message);

// The process's channel, for senders anywhere in the program. A directly
// launched instance has none, and sending there does nothing.
void setProcessChannel(MessageChannel *channel);
void sendMessage(const QJsonObject &message);

} // namespace vexlo
