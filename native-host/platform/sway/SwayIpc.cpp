// SPDX-License-Identifier: MIT
#include "SwayIpc.h"
#include "platform/system/SocketIo.h"

#include <cstring>

namespace vexlo::sway {

namespace {

// Builds and splits IPC frames. encode() puts the header before a payload; Decoder collects bytes
// in feed(), and next() cuts off one whole message at a time by advancing m_offset. A bad header
// sets m_error, after which both do nothing.
constexpr char kMagic[] = "i3-ipc";
constexpr qsizetype kMagicSize = 6;
// 6 bytes of magic, 4 of length and 4 of type make 14.
constexpr qsizetype kHeaderSize = kMagicSize + 8;

} // namespace

QByteArray encode(std::uint32_t type, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(kHeaderSize + payload.size());
    frame.append(kMagic, kMagicSize);
    const auto length = static_cast<std::uint32_t>(payload.size());
    frame.append(reinterpret_cast<const char *>(&length), 4);
    frame.append(reinterpret_cast<const char *>(&type), 4);
    frame.append(payload);
    return frame;
}

void Decoder::feed(const QByteArray &bytes)
{
    if (broken())
        return;
    appendToStream(m_buffer, m_offset, bytes);
}

std::optional<Message> Decoder::next()
{
    if (broken() || buffered() < kHeaderSize)
        return std::nullopt;
    const char *header = m_buffer.constData() + m_offset;
    if (std::memcmp(header, kMagic, kMagicSize) != 0) {
        m_error = QStringLiteral("the compositor answered something that is not IPC");
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, header + kMagicSize, 4);
    std::memcpy(&type, header + kMagicSize + 4, 4);
    // Checked before the payload arrives, so an absurd length is not buffered for.
    if (length > maxPayload) {
        m_error = QStringLiteral("the compositor sent %1 bytes in one message").arg(length);
        return std::nullopt;
    }
    // Nothing is consumed yet; the next call reads the same header again.
    if (buffered() < kHeaderSize + qsizetype(length))
        return std::nullopt;
    Message message{type, m_buffer.mid(m_offset + kHeaderSize, length)};
    m_offset += kHeaderSize + length;
    return message;
}

} // namespace vexlo::sway
