// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace boost::json {
class parser;
}

namespace vexlo {

// Boost.JSON, compiled into the program from its headers (BoostJson.cpp):
// a shared JSON library changes its soname between the distributions one
// package has to install on.
using JsonValue = boost::json::value;
using JsonArray = boost::json::array;

// A JSON number that is a whole number within 64 bits, also when written
// with a fraction or exponent (2.0, 1e3).
std::optional<qint64> jsonInteger(const JsonValue &value);
// The UTF-8 text of a JSON string, else nothing.
std::optional<std::string_view> jsonString(const JsonValue &value);
inline QString qtString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A JSON object of an incoming message (the message itself, or one of its
// parts): its strings are the frame's UTF-8, unescaped into memory of the
// reader that parsed it. Valid until that reader parses its next body.
class JsonObjectView {
public:
    explicit JsonObjectView(const boost::json::object &object) : m_object(&object) {}
    const boost::json::object &object() const { return *m_object; }

    // A member's value, or null. With the same key given twice the last one
    // counts, as in Qt's reader (the parser keeps only that one).
    const JsonValue *member(std::string_view key) const;
    std::optional<std::string_view> string(std::string_view key) const;
    std::optional<qint64> integer(std::string_view key) const;
    // An array member, or null when it is missing or no array.
    const JsonArray *array(std::string_view key) const;
    // The whole object in Qt's types: for the small messages.
    QJsonObject toQt() const;

private:
    const boost::json::object *m_object;
};

class JsonBodyArena;

// Parses frame bodies into message objects. Its memory (the body's buffer, the
// parsed values, the parser's own) serves body after body until release().
class JsonReader {
public:
    JsonReader();
    ~JsonReader();

    // Where a body of `size` bytes goes to be parsed in place.
    char *bodyBuffer(size_t size);
    // The body written into bodyBuffer(size); nothing when it is not JSON
    // or its top level is not an object.
    std::optional<JsonObjectView> parseBody(size_t size);
    // A body elsewhere, copied into the buffer first.
    std::optional<JsonObjectView> parse(QByteArrayView body);
    // Gives back what a large body took; the next body takes it again.
    void release();

private:
    enum class Outcome { Object, NotAnObject, Refused, OutOfMemory };
    Outcome parseText(size_t size);
    std::optional<JsonObjectView> parseInQt(size_t size);

    // Declared first: the parsed values and the parser point into it.
    std::unique_ptr<JsonBodyArena> m_arena;
    std::unique_ptr<boost::json::parser> m_parser;
    std::optional<JsonValue> m_root;
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;
};

} // namespace vexlo
