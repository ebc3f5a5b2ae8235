// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

namespace vexlo {

// Booleans appear in log lines as "true" and "false".
inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Text from outside (the extension, other clients of the bus, the
// environment, libraries) as it goes into a log line: at most `maxLength`
// characters, the rest counted, and control characters and backslashes
// escaped, so that such text can neither fill the disk nor write lines of its
// own.
inline constexpr qsizetype kLoggedTextLength = 200;
QString logText(QStringView text, qsizetype maxLength = kLoggedTextLength);

// Control characters written as escapes ("\n", "\x1b", "\u2028"), and
// backslashes doubled when `backslashes` is set.
QString escapeControlCharacters(QStringView text, bool backslashes);

} // namespace vexlo
