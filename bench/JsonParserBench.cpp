// SPDX-License-Identifier: MIT
// The candidates for reading tab lists, on the largest frame the channel
// accepts (about 320 tabs with thumbnails): each parser turns the body into
// what the host keeps of every tab (id, title, address, icon address, the
// thumbnail's image bytes). The JSON libraries of Debian 12 that are
// installed are compared with the host's own reader (Boost.JSON built into
// the program, values in memory kept from frame to frame): the host wants
// the fastest one that also checks the whole text and that it can carry
// inside itself, since a shared JSON library changes its soname from one
// distribution release to the next.
//
//   build/bench/bench_json_parsers
#include "TabFrames.h"
#include "core/Base64.h"
#include "core/JsonReader.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string_view>
#include <vector>

#if VEXLO_BENCH_SIMDJSON
#include <simdjson.h>
#endif
#include <boost/json.hpp>
#if VEXLO_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#endif

using namespace vexlo;
using namespace vexlo::bench;

namespace {

// What one tab leaves behind, whichever parser read it.
struct Tab {
    qint64 id = 0;
    QString title, url, favIconUrl;
    QByteArray thumbnail;
};

QByteArray thumbnailBytes(std::string_view text)
{
    const size_t comma = text.find(',');
    const std::string_view payload = comma == std::string_view::npos ? text : text.substr(comma + 1);
    return decodeBase64Strict(QByteArrayView(payload.data(), qsizetype(payload.size()))).value_or(QByteArray());
}

QString utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The body of the 10 MB frame in a buffer with room behind it (simdjson
// reads up to 64 bytes past the end; rapidjson wants a terminating zero).
struct Body {
    std::vector<char> bytes;
    size_t size = 0;
    int tabs = 0;
    Body()
    {
        tabs = tabsInTenMegabytes();
        const QByteArray frame = frameFor(tabs);
        size = size_t(frame.size() - 4);
        bytes.assign(size + 64, '\0');
        std::memcpy(bytes.data(), frame.constData() + 4, size);
    }
};

const Body &body()
{
    static const Body b;
    return b;
}

template<typename Parse>
void run(benchmark::State &state, Parse parse)
{
    const Body &b = body();
    std::vector<Tab> tabs;
    for (auto _ : state) {
        tabs.clear();
        if (!parse(b, tabs) || int(tabs.size()) != b.tabs || tabs.back().thumbnail.isEmpty())
            state.SkipWithError("the list did not come through");
        benchmark::DoNotOptimize(tabs.data());
    }
    state.SetBytesProcessed(state.iterations() * qint64(b.size));
    state.counters["tabs"] = b.tabs;
}

void BM_Qt(benchmark::State &state)
{
    run(state, [](const Body &b, std::vector<Tab> &out) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(b.bytes.data(), qsizetype(b.size)));
        for (const QJsonValue &value : doc.object().value(QLatin1String("tabs")).toArray()) {
            const QJsonObject tab = value.toObject();
            const QString thumbnail = tab.value(QLatin1String("thumbnail")).toString();
            const QStringView view(thumbnail);
            out.push_back({tab.value(QLatin1String("id")).toInteger(), tab.value(QLatin1String("title")).toString(),
                           tab.value(QLatin1String("url")).toString(), tab.value(QLatin1String("favIconUrl")).toString(),
                           decodeBase64Strict(view.mid(view.indexOf(QLatin1Char(',')) + 1)).value_or(QByteArray())});
        }
        return doc.isObject();
    });
}
BENCHMARK(BM_Qt)->Unit(benchmark::kMillisecond);

#if VEXLO_BENCH_SIMDJSON
// One tab object of either simdjson interface; a member that is missing or
// of another type stays empty.
template<typename Object>
void appendTab(Object &tab, std::vector<Tab> &out)
{
    int64_t id = 0;
    std::string_view title, url, icon, thumbnail;
    if (tab["id"].get_int64().get(id)) {}
    if (tab["title"].get_string().get(title)) {}
    if (tab["url"].get_string().get(url)) {}
    if (tab["favIconUrl"].get_string().get(icon)) {}
    if (tab["thumbnail"].get_string().get(thumbnail)) {}
    out.push_back({id, utf8(title), utf8(url), utf8(icon), thumbnailBytes(thumbnail)});
}

// The whole document checked and laid out first; strings unescaped into
// the parser's own buffer, which stays for the next document.
void BM_SimdjsonDom(benchmark::State &state)
{
    simdjson::dom::parser parser;
    run(state, [&parser](const Body &b, std::vector<Tab> &out) {
        simdjson::dom::element doc;
        if (parser.parse(reinterpret_cast<const uint8_t *>(b.bytes.data()), b.size, false).get(doc))
            return false;
        simdjson::dom::array tabs;
        if (doc["tabs"].get_array().get(tabs))
            return false;
        for (simdjson::dom::element element : tabs) {
            simdjson::dom::object tab;
            if (element.get_object().get(tab))
                return false;
            appendTab(tab, out);
        }
        return true;
    });
}
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);

// Parsed while read: only what is asked for is looked at, so a document
// whose unread parts are broken can pass. Shown for its speed.
void BM_SimdjsonOnDemand(benchmark::State &state)
{
    simdjson::ondemand::parser parser;
    run(state, [&parser](const Body &b, std::vector<Tab> &out) {
        simdjson::padded_string_view input(b.bytes.data(), b.size, b.bytes.size());
        simdjson::ondemand::document doc;
        if (parser.iterate(input).get(doc))
            return false;
        simdjson::ondemand::array tabs;
        if (doc["tabs"].get_array().get(tabs))
            return false;
        for (auto element : tabs) {
            simdjson::ondemand::object tab;
            if (element.get_object().get(tab))
                return false;
            appendTab(tab, out);
        }
        return true;
    });
}
BENCHMARK(BM_SimdjsonOnDemand)->Unit(benchmark::kMillisecond);
#endif

// The host's reader: Boost.JSON compiled into the program, its values in
// memory kept from body to body. The body lies in the reader's buffer, where
// the frame reader reads it to.
void BM_HostReader(benchmark::State &state)
{
    JsonReader reader;
    std::memcpy(reader.bodyBuffer(body().size), body().bytes.data(), body().size);
    run(state, [&reader](const Body &b, std::vector<Tab> &out) {
        const auto message = reader.parseBody(b.size);
        const JsonArray *tabs = message ? message->array("tabs") : nullptr;
        if (!tabs)
            return false;
        for (const JsonValue &element : *tabs) {
            if (!element.is_object())
                return false;
            const JsonObjectView tab(element.get_object());
            const auto text = [&tab](std::string_view key) { return tab.string(key).value_or(std::string_view()); };
            out.push_back({tab.integer("id").value_or(0), utf8(text("title")), utf8(text("url")), utf8(text("favIconUrl")),
                           thumbnailBytes(text("thumbnail"))});
        }
        return true;
    });
}
BENCHMARK(BM_HostReader)->Unit(benchmark::kMillisecond);

// Boost's own value tree, its memory taken from one block kept between runs.
void BM_BoostJson(benchmark::State &state)
{
    std::vector<unsigned char> block(32 * 1024 * 1024);
    run(state, [&block](const Body &b, std::vector<Tab> &out) {
        boost::json::monotonic_resource memory(block.data(), block.size());
        boost::system::error_code error;
        const boost::json::value doc = boost::json::parse(boost::json::string_view(b.bytes.data(), b.size), error, &memory);
        if (error || !doc.is_object())
            return false;
        const boost::json::value *tabs = doc.as_object().if_contains("tabs");
        if (!tabs || !tabs->is_array())
            return false;
        for (const boost::json::value &element : tabs->as_array()) {
            const boost::json::object &tab = element.as_object();
            const auto text = [&tab](const char *key) {
                const boost::json::value *v = tab.if_contains(key);
                return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
            };
            const boost::json::value *id = tab.if_contains("id");
            out.push_back({id && id->is_int64() ? id->get_int64() : 0, utf8(text("title")), utf8(text("url")),
                           utf8(text("favIconUrl")), thumbnailBytes(text("thumbnail"))});
        }
        return true;
    });
}
BENCHMARK(BM_BoostJson)->Unit(benchmark::kMillisecond);

#if VEXLO_BENCH_RAPIDJSON
// In place: strings are unescaped where they stand in the frame's own
// buffer, which is why that buffer is copied before each run (not timed).
void BM_RapidjsonInsitu(benchmark::State &state)
{
    const Body &b = body();
    std::vector<char> scratch(b.bytes.size());
    std::vector<Tab> out;
    rapidjson::Document doc;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(scratch.data(), b.bytes.data(), b.bytes.size());
        out.clear();
        state.ResumeTiming();
        doc.ParseInsitu<rapidjson::kParseValidateEncodingFlag>(scratch.data());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("tabs") || !doc["tabs"].IsArray()) {
            state.SkipWithError("not parsed");
            break;
        }
        for (const auto &tab : doc["tabs"].GetArray()) {
            const auto text = [&tab](const char *key) {
                const auto it = tab.FindMember(key);
                return it != tab.MemberEnd() && it->value.IsString()
                    ? std::string_view(it->value.GetString(), it->value.GetStringLength())
                    : std::string_view();
            };
            const auto id = tab.FindMember("id");
            out.push_back({id != tab.MemberEnd() && id->value.IsInt64() ? id->value.GetInt64() : 0, utf8(text("title")),
                           utf8(text("url")), utf8(text("favIconUrl")), thumbnailBytes(text("thumbnail"))});
        }
        if (int(out.size()) != b.tabs)
            state.SkipWithError("the list did not come through");
    }
    state.SetBytesProcessed(state.iterations() * qint64(b.size));
}
BENCHMARK(BM_RapidjsonInsitu)->Unit(benchmark::kMillisecond);
#endif

// The floor under all of them: one pass over the bytes.
void BM_CopyOnly(benchmark::State &state)
{
    const Body &b = body();
    std::vector<char> scratch(b.bytes.size());
    for (auto _ : state) {
        std::memcpy(scratch.data(), b.bytes.data(), b.size);
        benchmark::DoNotOptimize(scratch.data());
    }
    state.SetBytesProcessed(state.iterations() * qint64(b.size));
}
BENCHMARK(BM_CopyOnly)->Unit(benchmark::kMillisecond);

// Base64 of every thumbnail alone, from the bytes.
void BM_Base64Only(benchmark::State &state)
{
    const Body &b = body();
    const std::string_view all(b.bytes.data(), b.size);
    std::vector<std::string_view> thumbnails;
    for (size_t at = 0; (at = all.find("\"thumbnail\":\"", at)) != std::string_view::npos;) {
        at += 13;
        thumbnails.push_back(all.substr(at, all.find('"', at) - at));
    }
    for (auto _ : state) {
        for (std::string_view t : thumbnails)
            benchmark::DoNotOptimize(thumbnailBytes(t));
    }
    state.SetBytesProcessed(state.iterations() * qint64(b.size));
}
BENCHMARK(BM_Base64Only)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the thumbnail is made with Qt's JPEG plugin
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
