// SPDX-License-Identifier: MIT
// Reading and parsing one incoming frame shaped like a tab list with
// Base64 thumbnails, from bytes in memory.
#include "core/FrameReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace vexlo;

namespace {

// A "show_switcher" frame of about `target` bytes: tabs with titles, URLs
// and a JPEG-sized data URL each.
QByteArray tabListFrame(qsizetype target)
{
    // A quarter of the target, held between 64 and 25600 bytes: a target of 1024 gives 256 raw
    // bytes, and from 102400 upwards it stays at 25600.
    const qsizetype thumbnailBytes = std::min<qsizetype>(25 * 1024, std::max<qsizetype>(64, target / 4));
    QByteArray raw(thumbnailBytes, Qt::Uninitialized);
    // The fixed seed gives the same thumbnail bytes in every run, so results can be compared.
    QRandomGenerator rng(7);
    for (auto &c : raw)
        c = static_cast<char>(rng.bounded(256));
    const QString thumbnail = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(raw.toBase64());
    QJsonArray tabs;
    QByteArray body;
    for (int id = 1;; ++id) {
        tabs.append(QJsonObject{{"id", id},
                                {"title", QStringLiteral("Tab %1 – a reasonably long page title").arg(id)},
                                {"url", QStringLiteral("https://example.org/articles/%1?ref=switcher").arg(id)},
                                {"favIconUrl", QStringLiteral("https://example.org/favicon.ico")},
                                {"thumbnail", thumbnail}});
        // Serialised again after each added tab to learn the exact size; this happens before the
        // timed loop.
        body = QJsonDocument(QJsonObject{{"action", "show_switcher"}, {"tabs", tabs}, {"selectedIndex", 1}})
                   .toJson(QJsonDocument::Compact);
        // Stops at the target, or earlier if one more tab, its thumbnail plus 200 bytes for the
        // other fields, could pass the limit for incoming frames.
        if (body.size() >= target || body.size() + thumbnail.size() + 200 > static_cast<qsizetype>(kMaxIncomingFrame))
            break;
    }
    // The prefix counts the body only, without its own four bytes, and is in the machine's byte
    // order.
    const uint32_t length = static_cast<uint32_t>(body.size());
    return QByteArray(reinterpret_cast<const char *>(&length), 4) + body;
}

void BM_ReadTabListFrame(benchmark::State &state)
{
    const QByteArray frame = tabListFrame(state.range(0));
    MemoryByteSource source(frame.constData(), static_cast<size_t>(frame.size()));
    FrameReader reader(source);
    for (auto _ : state) {
        // The source is used up by each read, so it goes back to the start before the next one.
        source.rewind();
        FrameResult result = reader.readMessage();
        benchmark::DoNotOptimize(result);
        if (result.status != FrameResult::Status::Message)
            state.SkipWithError("frame not read");
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

} // namespace

// The largest target is 10481664 bytes, 4096 short of 10 MiB.
BENCHMARK(BM_ReadTabListFrame)->Arg(1024)->Arg(100 * 1024)->Arg(2 * 1024 * 1024)->Arg(10 * 1024 * 1024 - 4096)
    ->Unit(benchmark::kMillisecond);
