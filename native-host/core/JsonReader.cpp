// SPDX-License-Identifier: MIT
#include "JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstring>

namespace vexlo {

namespace {

// Bodies up to this size keep their buffer between frames without asking.
constexpr size_t kKeptCapacity = 64 * 1024;

QJsonValue toQtValue(simdjson::dom::element value);

QJsonObject toQtObject(simdjson::dom::object object)
{
    QJsonObject result;
    for (const simdjson::dom::key_value_pair member : object)
        result.insert(qtString(member.key), toQtValue(member.value));
    return result;
}

QJsonValue toQtValue(simdjson::dom::element value)
{
    switch (value.type()) {
    case simdjson::dom::element_type::OBJECT:
        return toQtObject(simdjson::dom::object(value));
    case simdjson::dom::element_type::ARRAY: {
        QJsonArray array;
        for (const simdjson::dom::element element : simdjson::dom::array(value))
            array.append(toQtValue(element));
        return array;
    }
    case simdjson::dom::element_type::INT64:
        return qint64(int64_t(value));
    case simdjson::dom::element_type::UINT64:
        return double(uint64_t(value));
    case simdjson::dom::element_type::DOUBLE:
        return double(value);
    case simdjson::dom::element_type::STRING:
        return qtString(std::string_view(value));
    case simdjson::dom::element_type::BOOL:
        return bool(value);
    case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

} // namespace

std::optional<qint64> jsonInteger(simdjson::dom::element value)
{
    if (value.type() == simdjson::dom::element_type::INT64)
        return qint64(int64_t(value));
    if (value.type() != simdjson::dom::element_type::DOUBLE)
        return std::nullopt;
    // 2^63 itself is out of range; -2^63 is the smallest value.
    const double d = double(value);
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

std::optional<std::string_view> jsonString(simdjson::dom::element value)
{
    std::string_view text;
    if (value.get_string().get(text))
        return std::nullopt;
    return text;
}

std::optional<simdjson::dom::element> JsonObjectView::member(std::string_view key) const
{
    std::optional<simdjson::dom::element> found;
    for (const simdjson::dom::key_value_pair member : m_object) {
        if (member.key == key)
            found = member.value;
    }
    return found;
}

std::optional<std::string_view> JsonObjectView::string(std::string_view key) const
{
    const auto value = member(key);
    return value ? jsonString(*value) : std::nullopt;
}

std::optional<qint64> JsonObjectView::integer(std::string_view key) const
{
    const auto value = member(key);
    return value ? jsonInteger(*value) : std::nullopt;
}

QJsonObject JsonObjectView::toQt() const
{
    return toQtObject(m_object);
}

JsonReader::JsonReader()
    : m_parser(std::make_unique<simdjson::dom::parser>())
{
}

JsonReader::~JsonReader() = default;

char *JsonReader::bodyBuffer(size_t size)
{
    if (size > m_capacity || !m_buffer) {
        m_buffer.reset(new char[size + simdjson::SIMDJSON_PADDING]);
        m_capacity = size;
    }
    return m_buffer.get();
}

std::optional<JsonObjectView> JsonReader::parse(QByteArrayView body)
{
    const size_t size = size_t(body.size());
    std::memcpy(bodyBuffer(size), body.data(), size);
    return parseBody(size);
}

std::optional<JsonObjectView> JsonReader::parseBody(size_t size)
{
    simdjson::dom::element root;
    const simdjson::error_code error = m_parser->parse(m_buffer.get(), size, false).get(root);
    if (error == simdjson::SUCCESS) {
        simdjson::dom::object object;
        if (root.get_object().get(object))
            return std::nullopt;
        return JsonObjectView(object);
    }
    if (error == simdjson::MEMALLOC || error == simdjson::CAPACITY)
        return std::nullopt;
    return parseInQt(size);
}

// Qt's reader takes some texts this parser refuses: whole numbers beyond 64
// bits (read as doubles) and a few string forms. Qt has the last word on a
// refused body; what it accepts is written back in a form this parser reads.
std::optional<JsonObjectView> JsonReader::parseInQt(size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(m_buffer.get(), qsizetype(size)));
    if (!document.isObject())
        return std::nullopt;
    const QByteArray text = document.toJson(QJsonDocument::Compact);
    std::memcpy(bodyBuffer(size_t(text.size())), text.constData(), size_t(text.size()));
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (m_parser->parse(m_buffer.get(), size_t(text.size()), false).get(root) || root.get_object().get(object))
        return std::nullopt;
    return JsonObjectView(object);
}

void JsonReader::release()
{
    if (m_capacity <= kKeptCapacity && m_parser->capacity() <= kKeptCapacity)
        return;
    m_parser = std::make_unique<simdjson::dom::parser>();
    m_buffer.reset();
    m_capacity = 0;
}

} // namespace vexlo
