// SPDX-License-Identifier: MIT
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vexlo {

class ImageDecoder;

// Favicons for the cards, fetched once per address through one network
// access object and kept in a small cache that outlives a showing. The
// addresses come from web pages: only http, https and data are fetched,
// redirects only to http and https, with a size cap and a time-out. A
// failure is remembered like a success, so a broken icon is not fetched
// again for every card and every showing. Main thread only.
class FaviconLoader final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = 256 * 1024;
        int timeoutMs = 5000;
        int maxRedirects = 3;
        int cacheEntries = 128;
    };

    explicit FaviconLoader(std::shared_ptr<const ImageDecoder> decoder) : FaviconLoader(std::move(decoder), Limits{}) {}
    FaviconLoader(std::shared_ptr<const ImageDecoder> decoder, Limits limits);

    // The image once it has arrived; nothing while pending, after a failure
    // or for an address never asked for.
    std::optional<QImage> image(const QString &address) const;
    // Starts the fetch unless the address is cached, pending or not one to
    // fetch; `arrived` runs when an image arrives, unless `context` is gone.
    void request(const QString &address, QObject *context, std::function<void()> arrived);

    // Whether the fetch for the address has ended, with an image or without.
    bool hasSettled(const QString &address) const { return m_cache.contains(address); }
    // How many fetches went out so far.
    int fetchesStarted() const { return m_fetches; }

private:
    void finish(const QString &address, std::optional<QImage> image);

    std::shared_ptr<const ImageDecoder> m_decoder;
    Limits m_limits;
    QNetworkAccessManager m_network;
    QCache<QString, std::optional<QImage>> m_cache;
    QHash<QString, QList<std::pair<QPointer<QObject>, std::function<void()>>>> m_waiting;
    int m_fetches = 0;
};

} // namespace vexlo
