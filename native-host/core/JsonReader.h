// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string_view>

namespace vexlo {

// A JSON number that is a whole number within 64 bits, also when written
// with a fraction or exponent (2.0, 1e3).
std::optional<qint64> jsonInteger(simdjson::dom::element value);
// The UTF-8 text of a JSON string, else nothing.
std::optional<std::string_view> jsonString(simdjson::dom::element value);
inline QString qtString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A JSON object of an incoming message (the message itself, or one of its
// parts): its strings are the frame's UTF-8, unescaped into memory of the
// reader that parsed it. Valid until that reader parses its next body.
class JsonObjectView {
public:
    explicit JsonObjectView(simdjson::dom::object object) : m_object(object) {}
    simdjson::dom::object object() const { return m_object; }

    // A member's value. With the same key given twice the last one counts,
    // as in Qt's reader.
    std::optional<simdjson::dom::element> member(std::string_view key) const;
    std::optional<std::string_view> string(std::string_view key) const;
    std::optional<qint64> integer(std::string_view key) const;
    // The whole object in Qt's types: for the small messages.
    QJsonObject toQt() const;

private:
    simdjson::dom::object m_object;
};

// Parses frame bodies into message objects. Its memory (the body's buffer, the
// parser's index and strings) serves body after body until release().
class JsonReader {
public:
    JsonReader();
    ~JsonReader();

    // Where a body of `size` bytes goes to be parsed in place; the parser
    // reads a few bytes past its end, which the buffer has room for.
    char *bodyBuffer(size_t size);
    // The body written into bodyBuffer(size); nothing when it is not JSON
    // or its top level is not an object.
    std::optional<JsonObjectView> parseBody(size_t size);
    // A body elsewhere, copied into the buffer first.
    std::optional<JsonObjectView> parse(QByteArrayView body);
    // Gives back what a large body took; the next body takes it again.
    void release();

private:
    std::optional<JsonObjectView> parseInQt(size_t size);

    std::unique_ptr<simdjson::dom::parser> m_parser;
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;
};

} // namespace vexlo
