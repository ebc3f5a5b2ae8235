// SPDX-License-Identifier: MIT
#pragma once
// The extension's show_switcher frames and a host to feed them to.

#include "core/FrameReader.h"
#include "core/MessageProtocol.h"
#include "core/OwnerBrowser.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/fakes/FakeClipboard.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/qt/ImageDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdint>

namespace vexlo::bench {

// A page screenshot of about 25 KB as JPEG, like the extension's thumbnails.
inline const QByteArray &thumbnailJpeg()
{
    // The initializer runs once, at the first call, so drawing and encoding are paid for a single
    // time and every tab of every frame carries the same picture.
    static const QByteArray jpeg = [] {
        QImage image(480, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // A fixed seed gives the same rectangles on each run, so frame sizes stay comparable
        // between runs.
        QRandomGenerator random(7);
        for (int i = 0; i < 400; ++i) {
            painter.fillRect(random.bounded(480), random.bounded(300), random.bounded(120), random.bounded(14),
                             QColor::fromRgb(random.generate()));
        }
        painter.end();
        QByteArray bytes;
        // Quality falls by 5 until the JPEG fits in 26 * 1024 = 26624 bytes. The last one tried is
        // 15; if even that is too large, its bytes are returned as they are.
        for (int quality = 90; quality > 10; quality -= 5) {
            bytes.clear();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", quality);
            if (bytes.size() <= 26 * 1024)
                break;
        }
        return bytes;
    }();
    return jpeg;
}

inline QByteArray frameFor(int tabs)
{
    const QString thumbnail = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(thumbnailJpeg().toBase64());
    QJsonArray array;
    for (int i = 0; i < tabs; ++i) {
        array.append(QJsonObject{{"id", 1000 + i},
                                 {"title", QStringLiteral("Tab number %1 — a page title of ordinary length").arg(i)},
                                 {"url", QStringLiteral("https://example.org/articles/%1?ref=switcher").arg(i)},
                                 {"favIconUrl", QStringLiteral("https://example.org/favicon.ico")},
                                 {"thumbnail", thumbnail}});
    }
    const QByteArray body = QJsonDocument(QJsonObject{{"action", "show_switcher"}, {"selectedIndex", 1}, {"tabs", array}})
                                .toJson(QJsonDocument::Compact);
    // The length counts the JSON body alone, without its own 4 bytes, and is laid out in the
    // machine's byte order.
    const uint32_t length = static_cast<uint32_t>(body.size());
    QByteArray frame(reinterpret_cast<const char *>(&length), 4);
    return frame + body;
}

// Tabs in the largest frame the channel accepts.
inline int tabsInTenMegabytes()
{
    // Subtracting a one-tab frame from a two-tab frame cancels the length prefix and the outer
    // object, which leaves one tab's JSON and the comma before it.
    const qsizetype perTab = frameFor(2).size() - frameFor(1).size();
    return static_cast<int>((kMaxIncomingFrame - 200) / perTab);
}

// A host's message handling and models on a virtual main queue.
struct ProtocolHost {
    // Members are built in this order and destroyed in reverse: the queue comes before the models
    // that refer to it, and the protocol, which is handed all the others, comes last.
    FakeScheduler mainQueue;
    VexloState state{mainQueue};
    ToastManager toast{mainQueue};
    FakeClipboard clipboard;
    OwnerBrowser owner;
    std::shared_ptr<QtImageDecoder> decoder = std::make_shared<QtImageDecoder>();
    // Parent detection finds no browser here, and outgoing messages are discarded.
    MessageProtocol protocol{{mainQueue, state, toast, clipboard, owner, decoder, defaultShortcutLabels,
                              [] { return std::nullopt; }, [](const QJsonObject &) {}}};
};

} // namespace vexlo::bench
