// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

namespace vexlo {

// Standard Base64 (RFC 4648 alphabet) decoded strictly: only complete groups
// of four, "=" only as the padding of the last group, and nothing outside the
// alphabet, white space included. Nothing on any violation.
std::optional<QByteArray> decodeBase64Strict(QStringView text);
std::optional<QByteArray> decodeBase64Strict(QByteArrayView text);
// The same into memory the caller gives, with room for
// base64DecodedSizeBound(text) bytes; the count written, or nothing.
std::optional<qsizetype> decodeBase64StrictInto(QByteArrayView text, char *out);
qsizetype base64DecodedSizeBound(QByteArrayView text);

} // namespace vexlo
