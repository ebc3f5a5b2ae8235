// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Scheduler.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace vexlo {

class ImageDecoder;

// Favicons for the cards, fetched through one network access object. The
// addresses come from web pages: only http, https and data are fetched,
// redirects only to http and https, the body is capped (and so is what the
// network thread buffers of it), a silent transfer times out and every fetch
// has a deadline. The image is decoded on a worker thread at the size the
// cards draw it, so a huge image costs a small one; successes stay in a cache
// of a few megabytes across showings. A failure is remembered for the
// showing only: the next one tries again. Main thread only.
class FaviconLoader final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = 256 * 1024;
        int timeoutMs = 5000;           // without a byte
        double deadlineSeconds = 15;    // from the request to the last byte
        int maxRedirects = 3;
        qint64 cacheBytes = 4 * 1024 * 1024;
        QSize drawnSize{72, 72};        // the largest icon a card draws, in device pixels
    };

    FaviconLoader(std::shared_ptr<const ImageDecoder> decoder, Scheduler &clock)
        : FaviconLoader(std::move(decoder), clock, Limits{})
    {
    }
    FaviconLoader(std::shared_ptr<const ImageDecoder> decoder, Scheduler &clock, Limits limits);
    ~FaviconLoader() override;

    // The image once it has arrived; nothing while pending, after a failure,
    // for an address never asked for or one the cache has let go of.
    std::optional<QImage> image(const QString &address) const;
    // Starts the fetch unless the address is cached, pending, failed in this
    // showing or not one to fetch; `arrived` runs when an image arrives,
    // unless `context` is gone.
    void request(const QString &address, QObject *context, std::function<void()> arrived);
    // The showing is over: the addresses that failed in it may be tried again.
    void forgetFailures() { m_failed.clear(); }

    // Whether the fetch for the address has ended, with an image or without.
    bool hasSettled(const QString &address) const { return m_cache.contains(address) || m_failed.contains(address); }
    // How many fetches went out so far.
    int fetchesStarted() const { return m_fetches; }
    // What the cache holds: the pixels and the addresses they are kept under.
    qint64 cachedBytes() const { return m_cache.totalCost(); }

private:
    void fetched(const QString &address, QByteArray body);
    void finish(const QString &address, std::optional<QImage> image);

    std::shared_ptr<const ImageDecoder> m_decoder;
    Scheduler &m_clock;
    Limits m_limits;
    QNetworkAccessManager m_network;
    // One decode at a time: a page's icon may still take tens of megabytes
    // while it is read, and several at once would add up.
    QThreadPool m_decoding;
    QCache<QString, QImage> m_cache;
    QSet<QString> m_failed;
    QHash<QString, QList<std::pair<QPointer<QObject>, std::function<void()>>>> m_waiting;
    int m_fetches = 0;
};

} // namespace vexlo
