// SPDX-License-Identifier: MIT
#include "JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <boost/json/parser.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace vexlo {

namespace {

// Bodies up to this size keep their memory between frames without asking.
constexpr size_t kKeptCapacity = 64 * 1024;
// Deeper than any message goes, and as deep as Qt's reader, which has the
// last word on a refused body.
constexpr size_t kMaxDepth = 1024;

QJsonValue toQtValue(const JsonValue &value);

QJsonObject toQtObject(const boost::json::object &object)
{
    QJsonObject result;
    for (const boost::json::key_value_pair &member : object)
        result.insert(qtString(member.key()), toQtValue(member.value()));
    return result;
}

QJsonValue toQtValue(const JsonValue &value)
{
    switch (value.kind()) {
    case boost::json::kind::object:
        return toQtObject(value.get_object());
    case boost::json::kind::array: {
        QJsonArray array;
        for (const JsonValue &element : value.get_array())
            array.append(toQtValue(element));
        return array;
    }
    case boost::json::kind::int64:
        return qint64(value.get_int64());
    case boost::json::kind::uint64:
        return double(value.get_uint64());
    case boost::json::kind::double_:
        return value.get_double();
    case boost::json::kind::string:
        return qtString(*jsonString(value));
    case boost::json::kind::bool_:
        return value.get_bool();
    case boost::json::kind::null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

} // namespace

// The memory one body's values live in: handed out in order and taken back
// all at once when the next body comes. A body that needed more than the
// block leaves one block as large as all it was given, so the frames that
// follow, mostly of a similar size, ask the heap for nothing.
class JsonBodyArena final : public boost::json::memory_resource {
public:
    void startBody()
    {
        if (m_chunks.size() > 1) {
            m_chunks.clear();
            m_chunks.push_back(newChunk(m_total));
        }
        m_top = m_chunks.empty() ? nullptr : m_chunks.front().get();
        m_end = m_top ? m_top + m_total : nullptr;
    }
    size_t size() const { return m_total; }

private:
    using Chunk = std::unique_ptr<std::byte[]>;
    static Chunk newChunk(size_t size) { return Chunk(new std::byte[size]); }

    void *do_allocate(size_t bytes, size_t alignment) override
    {
        if (void *at = take(bytes, alignment))
            return at;
        const size_t size = std::max({bytes + alignment, m_total, size_t(4096)});
        m_chunks.push_back(newChunk(size));
        m_total += size;
        m_top = m_chunks.back().get();
        m_end = m_top + size;
        return take(bytes, alignment);
    }
    void do_deallocate(void *, size_t, size_t) override {}
    bool do_is_equal(const memory_resource &other) const noexcept override { return this == &other; }

    void *take(size_t bytes, size_t alignment)
    {
        void *at = m_top;
        size_t space = size_t(m_end - m_top);
        if (!at || !std::align(alignment, bytes, at, space))
            return nullptr;
        m_top = static_cast<std::byte *>(at) + bytes;
        return at;
    }

    std::vector<Chunk> m_chunks;
    size_t m_total = 0;
    std::byte *m_top = nullptr;
    std::byte *m_end = nullptr;
};

} // namespace vexlo

// Values in the arena are never freed one by one, so Boost skips their
// destructors.
template<>
struct boost::json::is_deallocate_trivial<vexlo::JsonBodyArena> : std::true_type {};

namespace vexlo {

namespace {

std::unique_ptr<boost::json::parser> newParser()
{
    boost::json::parse_options options;
    options.max_depth = kMaxDepth;
    return std::make_unique<boost::json::parser>(boost::json::storage_ptr(), options);
}

} // namespace

std::optional<qint64> jsonInteger(const JsonValue &value)
{
    if (value.is_int64())
        return qint64(value.get_int64());
    if (!value.is_double())
        return std::nullopt;
    // 2^63 itself is out of range; -2^63 is the smallest value.
    const double d = value.get_double();
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

std::optional<std::string_view> jsonString(const JsonValue &value)
{
    if (!value.is_string())
        return std::nullopt;
    const boost::json::string &text = value.get_string();
    return std::string_view(text.data(), text.size());
}

const JsonValue *JsonObjectView::member(std::string_view key) const
{
    return m_object->if_contains(boost::json::string_view(key.data(), key.size()));
}

std::optional<std::string_view> JsonObjectView::string(std::string_view key) const
{
    const JsonValue *value = member(key);
    return value ? jsonString(*value) : std::nullopt;
}

std::optional<qint64> JsonObjectView::integer(std::string_view key) const
{
    const JsonValue *value = member(key);
    return value ? jsonInteger(*value) : std::nullopt;
}

const JsonArray *JsonObjectView::array(std::string_view key) const
{
    const JsonValue *value = member(key);
    return value ? value->if_array() : nullptr;
}

QJsonObject JsonObjectView::toQt() const
{
    return toQtObject(*m_object);
}

JsonReader::JsonReader()
    : m_arena(std::make_unique<JsonBodyArena>())
    , m_parser(newParser())
{
}

JsonReader::~JsonReader()
{
    m_root.reset();
}

char *JsonReader::bodyBuffer(size_t size)
{
    if (size > m_capacity || !m_buffer) {
        m_buffer.reset(new char[std::max<size_t>(size, 1)]);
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

JsonReader::Outcome JsonReader::parseText(size_t size)
{
    // Whatever the last body left in the parser goes before its memory is
    // handed out again.
    m_root.reset();
    m_parser->reset(boost::json::storage_ptr(m_arena.get()));
    m_arena->startBody();
    try {
        boost::json::error_code error;
        m_parser->write(m_buffer.get(), size, error);
        if (error)
            return Outcome::Refused;
        m_root.emplace(m_parser->release());
    } catch (const std::bad_alloc &) {
        return Outcome::OutOfMemory;
    } catch (const std::length_error &) {
        return Outcome::OutOfMemory;
    }
    return m_root->is_object() ? Outcome::Object : Outcome::NotAnObject;
}

std::optional<JsonObjectView> JsonReader::parseBody(size_t size)
{
    switch (parseText(size)) {
    case Outcome::Object:
        return JsonObjectView(m_root->get_object());
    case Outcome::NotAnObject:
    case Outcome::OutOfMemory:
        return std::nullopt;
    case Outcome::Refused:
        break;
    }
    return parseInQt(size);
}

// Qt's reader takes some texts this parser refuses (a raw control character
// in a string, a few escape forms) and has the last word on a refused body;
// what it accepts is written back in a form this parser reads.
std::optional<JsonObjectView> JsonReader::parseInQt(size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(m_buffer.get(), qsizetype(size)));
    if (!document.isObject())
        return std::nullopt;
    const QByteArray text = document.toJson(QJsonDocument::Compact);
    std::memcpy(bodyBuffer(size_t(text.size())), text.constData(), size_t(text.size()));
    if (parseText(size_t(text.size())) != Outcome::Object)
        return std::nullopt;
    return JsonObjectView(m_root->get_object());
}

void JsonReader::release()
{
    if (m_capacity <= kKeptCapacity && m_arena->size() <= kKeptCapacity)
        return;
    m_root.reset();
    m_parser = newParser();
    m_arena = std::make_unique<JsonBodyArena>();
    m_buffer.reset();
    m_capacity = 0;
}

} // namespace vexlo
