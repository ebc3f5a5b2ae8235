// SPDX-License-Identifier: MIT
#pragma once

#include "JsonReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexlo {

// Incoming bodies must be at least 1 and below 10 MiB.
inline constexpr uint32_t kMaxIncomingFrame = 10 * 1024 * 1024 - 1;

// A blocking byte stream.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads exactly `size` bytes unless the stream ends first; returns the
    // count read.
    virtual size_t readFully(char *buffer, size_t size) = 0;
};

class FdByteSource final : public ByteSource {
public:
    explicit FdByteSource(int fd) : m_fd(fd) {}
    size_t readFully(char *buffer, size_t size) override;

private:
    int m_fd;
};

// Bytes already in memory, read as a stream (benchmarks, fuzzing).
class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const char *data, size_t size) : m_data(data), m_size(size) {}
    size_t readFully(char *buffer, size_t size) override;
    void rewind() { m_at = 0; }

private:
    const char *m_data;
    size_t m_size;
    size_t m_at = 0;
};

struct FrameResult {
    enum class Status {
        Message,    // `message` holds the decoded object
        EndOfInput, // the stream ended before or inside a length prefix
        Unusable,   // bad length, short body, or a body that is not a JSON object
    };
    Status status = Status::Unusable;
    // Read from the reader's own memory: valid until its next readMessage().
    std::optional<JsonObjectView> message;
    uint32_t bodyBytes = 0; // of a message
};

// Reads the browser's native-messaging frames: a 4-byte length in native byte
// order, then that many bytes of UTF-8 JSON. The body is read into one
// buffer kept from frame to frame and parsed where it lies.
class FrameReader {
public:
    explicit FrameReader(ByteSource &source) : m_source(source) {}
    FrameResult readMessage();
    // Gives back the memory large frames took (see MessageChannel).
    void releaseMemory() { m_json.release(); }

private:
    void discard(uint32_t length);

    ByteSource &m_source;
    JsonReader m_json;
};

} // namespace vexlo
