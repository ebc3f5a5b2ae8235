// SPDX-License-Identifier: MIT
#include "FaviconLoader.h"

#include "platform/ImageDecoder.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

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

FaviconLoader::FaviconLoader(std::shared_ptr<const ImageDecoder> decoder, Limits limits)
    : m_decoder(std::move(decoder))
    , m_limits(limits)
    , m_cache(limits.cacheEntries)
{
}

std::optional<QImage> FaviconLoader::image(const QString &address) const
{
    const std::optional<QImage> *entry = m_cache.object(address);
    return entry ? *entry : std::nullopt;
}

void FaviconLoader::request(const QString &address, QObject *context, std::function<void()> arrived)
{
    if (address.isEmpty() || m_cache.contains(address))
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
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (followable(target))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    const qint64 maxBytes = m_limits.maxBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, address] {
        reply->deleteLater();
        std::optional<QImage> image;
        if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() <= m_limits.maxBytes)
            image = m_decoder->decode(reply->read(m_limits.maxBytes + 1));
        finish(address, std::move(image));
    });
}

void FaviconLoader::finish(const QString &address, std::optional<QImage> image)
{
    const bool arrived = image.has_value();
    m_cache.insert(address, new std::optional<QImage>(std::move(image)));
    const auto waiting = m_waiting.take(address);
    if (!arrived)
        return;
    for (const auto &[context, callback] : waiting) {
        if (context)
            callback();
    }
}

} // namespace vexlo
