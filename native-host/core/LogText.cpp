// SPDX-License-Identifier: MIT
#include "LogText.h"

#include <algorithm>

namespace vexlo {

namespace {

// Keeps text on one log line by turning control characters and the Unicode line and paragraph
// separators into visible escapes. logText() shortens first and also doubles backslashes, so a
// literal \n in the text differs from a real newline. formatLogLine() leaves backslashes alone, so
// text already escaped is not escaped twice.
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString escapeControlCharacters(QStringView text, bool backslashes)
{
    const auto needsEscape = [backslashes](QChar c) { return isControl(c.unicode()) || (backslashes && c == u'\\'); };
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text.toString();
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        // Also reached with backslashes off, when another character needed escaping; it then stays
        // single.
        case u'\\':
            escaped += backslashes ? QLatin1String("\\\\") : QLatin1String("\\");
            break;
        default:
            if (!isControl(c.unicode()))
                escaped += c;
            else if (c.unicode() < 0x100)
                escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

QString logText(QStringView text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return escapeControlCharacters(text, true);
    // Never cut between the halves of a surrogate pair.
    qsizetype keep = maxLength;
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    // Limit and count are UTF-16 units before escaping, so the result can be longer than
    // maxLength.
    return escapeControlCharacters(text.first(keep), true) + QStringLiteral("… (%1 characters)").arg(text.size());
}

} // namespace vexlo
