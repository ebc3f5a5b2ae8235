// SPDX-License-Identifier: MIT
#include "core/FrameReader.h"
#include "core/MessageChannel.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

using namespace vexlo;

namespace {

// Four threads send 200 frames each through one channel while this thread reads the other end of
// the pipe. If two sends mixed their bytes, a length prefix would be read from the wrong place and
// the reader would stop returning messages.
TEST(MessageChannel, FramesFromConcurrentSendersArriveIntact)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    MessageChannel channel(-1, fds[1]);

    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t.
        senders.emplace_back([&channel, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Some frames are far larger than the pipe buffer, so a
                // single write(2) returns short and must be continued.
                const qsizetype padding = (i % 10 == 0) ? 300000 : i;
                channel.send(QJsonObject{{"action", "cycle_next"}, {"thread", t}, {"index", i},
                                         {"pad", QString(padding, QLatin1Char('p'))}});
            }
        });
    }

    // Reading starts before the joins: the large frames fill the pipe, so senders that nobody
    // reads from would block forever.
    FdByteSource source(fds[0]);
    FrameReader reader(source);
    // A missing key starts at 0, the first index each sender uses. Order is checked per sender,
    // since the threads may interleave freely.
    std::map<int, int> nextIndex;
    for (int n = 0; n < kThreads * kPerThread; ++n) {
        const FrameResult r = reader.readMessage();
        ASSERT_EQ(r.status, FrameResult::Status::Message) << "frame " << n;
        const QJsonObject message = r.message->toQt();
        const int t = message.value("thread").toInt();
        const int i = message.value("index").toInt();
        // Each sender's frames keep their order and none is lost.
        EXPECT_EQ(i, nextIndex[t]++);
        EXPECT_EQ(message.value("pad").toString().size(), (i % 10 == 0) ? 300000 : i);
    }
    // The write end may be closed only after the last sender has finished with it.
    for (auto &s : senders)
        s.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MessageChannel, FrameIsNativeLengthThenCompactJson)
{
    const QByteArray frame = encodeFrame(QJsonObject{{"action", "registered"}, {"shortcuts", QJsonObject{{"tabSwitch", "Ctrl+Tab"}}}});
    uint32_t length = 0;
    // The four length bytes are copied out as they stand, so they must be in the machine's own
    // byte order.
    std::memcpy(&length, frame.constData(), 4);
    const QByteArray body = frame.mid(4);
    EXPECT_EQ(length, static_cast<uint32_t>(body.size()));
    // No name or value above contains a space, so one found here could only come from formatting.
    EXPECT_FALSE(body.contains(' '));
    EXPECT_TRUE(body.contains("Ctrl+Tab"));
}

} // namespace
