// SPDX-License-Identifier: MIT
#include "core/FrameReader.h"
#include "support/LogCapture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace vexlo;

namespace {

// Sends prepared byte streams through a real pipe into a FrameReader and checks both what it
// yields and what it logs. Each row from frameCases holds raw input built with prefix and frame.
// readAll writes that input from a second thread and turns every read result into a string, and
// the parameterized test compares those strings and the captured log lines with the row.
QByteArray prefix(uint32_t length)
{
    // Copies the integer's bytes as they lie in memory, so the length goes out in the machine's
    // own byte order.
    return QByteArray(reinterpret_cast<const char *>(&length), 4);
}

QByteArray frame(const QByteArray &body)
{
    return prefix(static_cast<uint32_t>(body.size())) + body;
}

// A JSON object of exactly `size` bytes.
QByteArray objectOfSize(uint32_t size)
{
    const QByteArray head = R"({"action":"ping","pad":")";
    const QByteArray tail = R"("})";
    // Head and tail take 24 and 2 bytes, so size must be at least 26; for 10485759 the padding is
    // 10485733 bytes.
    return head + QByteArray(size - head.size() - tail.size(), 'a') + tail;
}

// Feeds the bytes through a real pipe in chunks of `chunk` bytes, then ends
// the stream, and reads until the reader reports the end of input.
QStringList readAll(const QByteArray &input, size_t chunk)
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // A pipe holds far less than the largest rows, so writing them on the reading thread would
    // block before the first read.
    std::thread writer([&] {
        for (qsizetype at = 0; at < input.size(); at += static_cast<qsizetype>(chunk)) {
            const size_t n = std::min<size_t>(chunk, static_cast<size_t>(input.size() - at));
            if (::write(fds[1], input.constData() + at, n) != static_cast<ssize_t>(n))
                break;
        }
        ::close(fds[1]);
    });
    FdByteSource source(fds[0]);
    FrameReader reader(source);
    QStringList results;
    // Unusable frames do not end the loop, which lets a row prove that the frame after a bad one
    // is still read. It ends only once the writer has closed its end of the pipe.
    for (;;) {
        const FrameResult r = reader.readMessage();
        if (r.status == FrameResult::Status::EndOfInput) {
            results << QStringLiteral("eof");
            break;
        }
        if (r.status == FrameResult::Status::Unusable)
            results << QStringLiteral("unusable");
        else {
            const QString json = QString::fromUtf8(QJsonDocument(r.message->toQt()).toJson(QJsonDocument::Compact));
            results << (json.size() > 200 ? QStringLiteral("object of %1 bytes").arg(json.size()) : json);
        }
    }
    // The writer uses input and fds by reference, so it must finish before this function returns.
    writer.join();
    ::close(fds[0]);
    return results;
}

struct FrameCase {
    const char *name;
    QByteArray input;
    QStringList results;
    QStringList log;
    // Last member with a default, so a row names it only to force smaller writes.
    size_t chunk = 65536;
};

const QString kEof = QStringLiteral("Connection closed (EOF on stdin) - extension disconnected, exiting...");

std::vector<FrameCase> frameCases()
{
    const QByteArray ping = frame(R"({"action":"ping"})");
    const QByteArray unicode = frame(QStringLiteral(R"({"action":"show","title":"Grüße – 日本語 🎉"})").toUtf8());
    // The first two rows sit on either side of the limit: 10485759 passes, 10485760 does not. In
    // the cut-short row the 21 bytes of the ping frame count as part of the 12000000 announced, so
    // no ping comes out.
    return {
        {"largest_length_accepted", frame(objectOfSize(10485759)), {"object of 10485759 bytes", "eof"},
         {"Received message: ping", kEof}},
        {"length_10MiB_rejected_and_its_body_skipped", prefix(10485760) + QByteArray(10485760, '\x04') + ping,
         {"unusable", R"({"action":"ping"})", "eof"}, {"Invalid message length: 10485760", "Received message: ping", kEof}},
        {"oversized_body_cut_short_by_the_end", prefix(12000000) + ping, {"unusable", "eof"},
         {"Invalid message length: 12000000", kEof}},
        {"zero_length_then_next_prefix", prefix(0) + ping, {"unusable", R"({"action":"ping"})", "eof"},
         {"Invalid message length: 0", "Received message: ping", kEof}},
        {"end_after_two_prefix_bytes", prefix(17).left(2), {"eof"}, {kEof}},
        {"end_inside_body", prefix(40) + R"({"action")", {"unusable", "eof"}, {"Incomplete message data", kEof}},
        {"non_object_bodies_skipped_silently", frame("[1,2]") + frame(R"("text")") + frame("42") + frame("{oops") + ping,
         {"unusable", "unusable", "unusable", "unusable", R"({"action":"ping"})", "eof"}, {"Received message: ping", kEof}},
        {"object_without_action_yielded", frame(R"({"tabs":[]})") + frame(R"({"action":7})"),
         {R"({"tabs":[]})", R"({"action":7})", "eof"}, {kEof}},
        {"several_frames_in_one_chunk", ping + ping + frame(R"({"action":"hide_switcher"})"),
         {R"({"action":"ping"})", R"({"action":"ping"})", R"({"action":"hide_switcher"})", "eof"},
         {"Received message: ping", "Received message: ping", "Received message: hide_switcher", kEof}},
        {"one_byte_at_a_time", ping + unicode + ping,
         {R"({"action":"ping"})", QStringLiteral(R"({"action":"show","title":"Grüße – 日本語 🎉"})"), R"({"action":"ping"})", "eof"},
         {"Received message: ping", "Received message: show", "Received message: ping", kEof}, 1},
    };
}

class FrameReaderTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameReaderTest, YieldsAndLogs)
{
    const FrameCase &c = GetParam();
    // Must exist before readAll runs, or the reader's lines would be missed.
    test::LogCapture capture;
    EXPECT_EQ(readAll(c.input, c.chunk), c.results);
    EXPECT_EQ(capture.lines(), c.log);
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Frames, FrameReaderTest, ::testing::ValuesIn(frameCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
