// SPDX-License-Identifier: MIT
#include "FaviconLoader.h"

#include "platform/qt/ImageDecoder.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace vexlo {

namespace {

bool fetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
                             || scheme == QLatin1String("data"));
}

bool followable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

FaviconLoader::FaviconLoader(std::shared_ptr<const ImageDecoder> decoder, Scheduler &clock, Limits limits)
    : m_decoder(std::move(decoder))
    , m_clock(clock)
    , m_limits(limits)
    , m_cache(qsizetype(std::min<qint64>(limits.cacheBytes, std::numeric_limits<qsizetype>::max())))
{
    m_decoding.setMaxThreadCount(1);
}

FaviconLoader::~FaviconLoader()
{
    m_decoding.clear();
    m_decoding.waitForDone();
}

std::optional<QImage> FaviconLoader::image(const QString &address) const
{
    const QImage *entry = m_cache.object(address);
    return entry ? std::optional<QImage>(*entry) : std::nullopt;
}

void FaviconLoader::request(const QString &address, QObject *context, std::function<void()> arrived)
{
    if (address.isEmpty() || hasSettled(address))
        return;
    const QUrl url(address, QUrl::StrictMode);
    if (!fetchable(url))
        return;
    auto waiting = m_waiting.find(address);
    if (waiting != m_waiting.end()) {
        waiting->append({context, std::move(arrived)});
        return;
    }
    m_waiting.insert(address, {{context, std::move(arrived)}});
    ++m_fetches;

    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    QNetworkReply *reply = m_network.get(request);
    // The network thread stops reading once the cap is buffered; left
    // unbounded it drains a body without end at full speed.
    reply->setReadBufferSize(m_limits.maxBytes + 1);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (followable(target))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    const qint64 maxBytes = m_limits.maxBytes;
    const auto tooLarge = [reply, maxBytes] {
        if (reply->bytesAvailable() > maxBytes)
            reply->abort();
    };
    connect(reply, &QNetworkReply::readyRead, reply, tooLarge);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64, qint64 total) {
        if (total > maxBytes)
            reply->abort();
    });
    // The time-out above only measures silence: a server that trickles a
    // byte now and then would hold the fetch for ever.
    const JobHandle deadline = m_clock.after(m_limits.deadlineSeconds, [reply = QPointer(reply)] {
        if (reply)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, address, deadline] {
        deadline->cancel();
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > m_limits.maxBytes) {
            finish(address, std::nullopt);
            return;
        }
        fetched(address, reply->read(m_limits.maxBytes + 1));
    });
}

void FaviconLoader::fetched(const QString &address, QByteArray body)
{
    // The loader waits for its decoding thread when it goes, and a result
    // posted to it by then goes with it.
    m_decoding.start([this, decoder = m_decoder, body = std::move(body), address, box = m_limits.drawnSize] {
        std::optional<QImage> image = decoder->decode(body, ImageBox{box, Qt::KeepAspectRatio, 0});
        QMetaObject::invokeMethod(
            this, [this, address, image = std::move(image)]() mutable { finish(address, std::move(image)); },
            Qt::QueuedConnection);
    });
}

void FaviconLoader::finish(const QString &address, std::optional<QImage> image)
{
    const auto waiting = m_waiting.take(address);
    if (!image || image->isNull()) {
        m_failed.insert(address);
        return;
    }
    // The address is counted too: a data address may hold more than its
    // small decoded image, and the cache keeps it as the key.
    const qsizetype cost = qsizetype(std::max<qint64>(1, image->sizeInBytes() + address.size() * qint64(sizeof(QChar))));
    m_cache.insert(address, new QImage(std::move(*image)), cost);
    for (const auto &[context, callback] : waiting) {
        if (context)
            callback();
    }
}

} // namespace vexlo
