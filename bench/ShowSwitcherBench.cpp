// SPDX-License-Identifier: MIT
// show_switcher from the frame's last byte to the model holding the tabs,
// and the pieces of that path taken one by one.
//
//   build/bench/bench_show_switcher
#include "TabFrames.h"
#include "core/Base64.h"
#include "core/DebugLog.h"
#include "core/FrameReader.h"
#include "core/JsonReader.h"
#include "core/MessageProtocol.h"
#include "core/OwnerBrowser.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/fakes/FakeClipboard.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/qt/ImageDecoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace vexlo;
using namespace vexlo::bench;

namespace {


using Host = ProtocolHost;

void BM_ShowSwitcher(benchmark::State &bench)
{
    const int tabs = static_cast<int>(bench.range(0));
    const QByteArray frame = frameFor(tabs);
    Host host;
    for (auto _ : bench) {
        MemoryByteSource source(frame.constData(), static_cast<size_t>(frame.size()));
        FrameReader reader(source);
        FrameResult result = reader.readMessage();
        host.protocol.handleMessage(*result.message);
        host.mainQueue.runPending();
        if (host.state.tabs().size() != tabs)
            bench.SkipWithError("tabs missing");
    }
    bench.counters["frame_MB"] = frame.size() / 1e6;
    bench.counters["tabs"] = tabs;
}

// Only the JSON parse of the body, as the frame reader does it: in place,
// in a buffer and parser kept from frame to frame.
void BM_JsonParse(benchmark::State &bench)
{
    const QByteArray frame = frameFor(static_cast<int>(bench.range(0)));
    JsonReader reader;
    for (auto _ : bench)
        benchmark::DoNotOptimize(reader.parse(QByteArrayView(frame).sliced(4)));
    bench.SetBytesProcessed(bench.iterations() * (frame.size() - 4));
}

// The thumbnails' texts as the frame carries them (UTF-8).
std::vector<std::string> thumbnailTexts(int tabs)
{
    const QByteArray frame = frameFor(tabs);
    const QJsonObject message = QJsonDocument::fromJson(frame.sliced(4)).object();
    std::vector<std::string> texts;
    for (const QJsonValue &tab : message.value("tabs").toArray())
        texts.push_back(tab.toObject().value("thumbnail").toString().toStdString());
    return texts;
}

void BM_Base64Strict(benchmark::State &bench)
{
    const std::vector<std::string> texts = thumbnailTexts(static_cast<int>(bench.range(0)));
    qint64 bytes = 0;
    for (auto _ : bench) {
        for (const std::string &text : texts) {
            auto decoded = decodeThumbnailPayload(text);
            bytes += qint64(text.size());
            benchmark::DoNotOptimize(decoded);
        }
    }
    bench.SetBytesProcessed(bytes);
}

// Qt's decoder on the same bytes.
void BM_Base64Qt(benchmark::State &bench)
{
    const std::vector<std::string> texts = thumbnailTexts(static_cast<int>(bench.range(0)));
    qint64 bytes = 0;
    for (auto _ : bench) {
        for (const std::string &text : texts) {
            const QByteArray payload = QByteArray::fromRawData(text.data(), qsizetype(text.size())).sliced(text.find(',') + 1);
            auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
            bytes += payload.size();
            benchmark::DoNotOptimize(decoded);
        }
    }
    bench.SetBytesProcessed(bytes);
}

// One card's image: paid only when a card is drawn.
void BM_ImageDecodeOneThumbnail(benchmark::State &bench)
{
    const QtImageDecoder decoder;
    for (auto _ : bench)
        benchmark::DoNotOptimize(decoder.decode(thumbnailJpeg()));
    bench.counters["jpeg_KB"] = thumbnailJpeg().size() / 1024.0;
}

// What decoding up front would cost: every thumbnail of the frame.
void BM_ImageDecodeAllThumbnails(benchmark::State &bench)
{
    const QtImageDecoder decoder;
    const int tabs = static_cast<int>(bench.range(0));
    for (auto _ : bench) {
        for (int i = 0; i < tabs; ++i)
            benchmark::DoNotOptimize(decoder.decode(thumbnailJpeg()));
    }
}

void Sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(20)->Arg(60)->Arg(100)->Arg(tabsInTenMegabytes())->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ShowSwitcher)->Name("show_switcher")->Apply(Sizes);
BENCHMARK(BM_JsonParse)->Name("breakdown/json_parse")->Apply(Sizes);
BENCHMARK(BM_Base64Strict)->Name("breakdown/base64_strict")->Apply(Sizes);
BENCHMARK(BM_Base64Qt)->Name("breakdown/base64_qt")->Apply(Sizes);
BENCHMARK(BM_ImageDecodeOneThumbnail)->Name("breakdown/image_decode_one_card")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDecodeAllThumbnails)->Name("breakdown/image_decode_all_cards")->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // image plugins are found through the application
    configureDebugLog({false, {}, 2, {}});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
