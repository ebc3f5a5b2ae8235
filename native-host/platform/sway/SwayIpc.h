// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vexlo::sway {

// The i3/sway IPC framing: "i3-ipc", a 32-bit payload length and a 32-bit
// type in the host's byte order, then the JSON payload.
inline constexpr std::uint32_t runCommand = 0;
inline constexpr std::uint32_t subscribe = 2;
inline constexpr std::uint32_t getTree = 4;
inline constexpr std::uint32_t getVersion = 7;
inline constexpr std::uint32_t getConfig = 9;
// Events carry this bit in their type.
inline constexpr std::uint32_t eventBit = 0x80000000u;
inline constexpr std::uint32_t windowEvent = eventBit | 3;
inline constexpr std::uint32_t bindingEvent = eventBit | 5;
inline constexpr std::uint32_t shutdownEvent = eventBit | 6;

// A reply or event over this is not from a sane compositor: the connection
// is given up (a tree of a few hundred windows is well under 1 MiB).
inline constexpr std::uint32_t maxPayload = 16u << 20;

struct Message {
    std::uint32_t type = 0;
    QByteArray payload;
};

QByteArray encode(std::uint32_t type, const QByteArray &payload);

// Splits a byte stream into messages. Once the stream is broken (wrong magic,
// a payload over the cap) it stays broken.
class Decoder {
public:
    void feed(const QByteArray &bytes);
    // The next whole message, if one has arrived.
    std::optional<Message> next();
    bool broken() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Bytes received and not yet handed out.
    qsizetype buffered() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QString m_error;
};

} // namespace vexlo::sway
