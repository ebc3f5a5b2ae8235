// SPDX-License-Identifier: MIT
#include "overlay/FaviconLoader.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/qt/ImageDecoder.h"
#include "support/Images.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace vexlo;

namespace {

QByteArray redPng()
{
    return test::solidPng(Qt::red, {16, 16});
}

QByteArray response(const QByteArray &head, const QByteArray &body)
{
    return head + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Answers each request on 127.0.0.1 in one of the ways an icon server can
// misbehave, chosen by the request's path.
class IconServer {
public:
    IconServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    QString fileTarget;
    QByteArray bigPng;
    int requests = 0;

private:
    void answer(QTcpSocket *socket)
    {
        const QByteArray request = socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        ++requests;
        const QByteArray path = request.split(' ').value(1);
        if (path == "/icon.png") {
            socket->write(response("HTTP/1.1 200 OK\r\nContent-Type: image/png", redPng()));
        } else if (path == "/page") {
            socket->write(response("HTTP/1.1 200 OK\r\nContent-Type: text/html", "<html><body>hello</body></html>"));
        } else if (path == "/to-icon") {
            socket->write(response("HTTP/1.1 302 Found\r\nLocation: " + url("/icon.png").toUtf8(), {}));
        } else if (path == "/to-file") {
            socket->write(response("HTTP/1.1 302 Found\r\nLocation: " + fileTarget.toUtf8(), {}));
        } else if (path == "/endless") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + redPng());
            auto *more = new QTimer(socket);
            QObject::connect(more, &QTimer::timeout, socket, [socket] { socket->write(QByteArray(64 * 1024, 'x')); });
            more->start(1);
            return;
        } else if (path == "/trickle") {
            // A byte now and then, always before the silence time-out.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
            auto *more = new QTimer(socket);
            QObject::connect(more, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            more->start(100);
            return;
        } else if (path.startsWith("/big")) {
            socket->write(response("HTTP/1.1 200 OK\r\nContent-Type: image/png", bigPng));
        } else {
            return;  // "/stall": never answers
        }
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(FaviconLoader, OnlyImagesFromTheWebArriveAndEveryAddressIsFetchedOnce)
{
    IconServer server;
    QTemporaryDir folder;
    const QString file = folder.filePath("icon.png");
    QImage(16, 16, QImage::Format_RGB32).save(file);
    server.fileTarget = QUrl::fromLocalFile(file).toString();
    const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(redPng().toBase64());

    struct Row {
        const char *name;
        QString address;
        bool image;
        int fetches;  // requests that go out for it
    } rows[] = {
        {"an icon", server.url("/icon.png"), true, 1},
        {"redirected to an icon", server.url("/to-icon"), true, 1},
        {"a data address", dataUrl, true, 1},
        {"an HTML page", server.url("/page"), false, 1},
        {"redirected to a file", server.url("/to-file"), false, 1},
        {"a body without end", server.url("/endless"), false, 1},
        {"a server that stalls", server.url("/stall"), false, 1},
        {"a file address", server.fileTarget, false, 0},
        {"not an address", QStringLiteral("http://exa mple.org/icon.png"), false, 0},
        {"empty", QString(), false, 0},
    };
    FaviconLoader::Limits limits;
    limits.maxBytes = 200 * 1024;
    limits.timeoutMs = 400;
    FakeScheduler clock;
    FaviconLoader loader(std::make_shared<QtImageDecoder>(), clock, limits);
    QObject context;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const int before = loader.fetchesStarted();
        int arrived = 0;
        // Two views of one card ask at once; one fetch serves both.
        loader.request(row.address, &context, [&] { ++arrived; });
        loader.request(row.address, &context, [&] { ++arrived; });
        EXPECT_EQ(loader.fetchesStarted() - before, row.fetches);
        if (row.image) {
            EXPECT_TRUE(spinUntil([&] { return arrived == 2; }, 5000));
            ASSERT_TRUE(loader.image(row.address));
            EXPECT_EQ(loader.image(row.address)->pixelColor(8, 8), QColor(Qt::red));
        } else {
            // A stalled or endless answer ends too, by the time-out or the size cap.
            EXPECT_EQ(spinUntil([&] { return loader.hasSettled(row.address); }, row.fetches > 0 ? 3000 : 0),
                      row.fetches > 0);
            EXPECT_EQ(arrived, 0);
            EXPECT_FALSE(loader.image(row.address));
        }
        // Asked again in the same showing: nothing goes out.
        loader.request(row.address, &context, [] {});
        EXPECT_EQ(loader.fetchesStarted() - before, row.fetches);
        // In a later showing an image is still there, and what failed is
        // tried again: it may have been the network.
        loader.forgetFailures();
        loader.request(row.address, &context, [] {});
        EXPECT_EQ(loader.fetchesStarted() - before, row.image ? row.fetches : 2 * row.fetches);
        spinUntil([&] { return loader.hasSettled(row.address); }, row.fetches > 0 && !row.image ? 3000 : 0);
    }
}

// Wraps the real decoder, noting the thread and the size of every image it hands out.
class WatchedDecoder final : public ImageDecoder {
public:
    using ImageDecoder::decode;
    std::optional<QImage> decode(const QByteArray &bytes, const ImageBox &box) const override
    {
        std::optional<QImage> image = m_real.decode(bytes, box);
        const QMutexLocker lock(&m_mutex);
        onMainThread |= QThread::currentThread() == qApp->thread();
        if (image)
            sizes << image->size();
        return image;
    }
    mutable QMutex m_mutex;
    mutable bool onMainThread = false;
    mutable QList<QSize> sizes;

private:
    QtImageDecoder m_real;
};

// Asks for every address at once; whether all of them arrived.
bool requestAll(FaviconLoader &loader, const QStringList &addresses)
{
    QObject context;
    int arrived = 0;
    for (const QString &address : addresses)
        loader.request(address, &context, [&] { ++arrived; });
    return spinUntil([&] { return arrived == addresses.size(); }, 60000);
}

// A page's favicon may be an 8192-pixel image of a few kilobytes. It is
// decoded off the main thread at the size a card draws it, and the cache
// counts bytes: twenty of them, from a server or in data addresses, stay
// within a few megabytes.
TEST(FaviconLoader, HugeIconsAreDecodedSmallOffTheMainThreadAndTheCacheKeepsToItsBudget)
{
    IconServer server;
    server.bigPng = test::solidPng(QColor(200, 0, 0), {8192, 2048});
    const QString bigData = QString::fromLatin1(server.bigPng.toBase64());
    const auto decoder = std::make_shared<WatchedDecoder>();
    FakeScheduler clock;
    FaviconLoader loader(decoder, clock);
    QStringList addresses;
    for (int i = 0; i < 10; ++i) {
        addresses << server.url(QStringLiteral("/big%1.png").arg(i));
        // Parameters make ten different addresses of one image.
        addresses << QStringLiteral("data:image/png;n=%1;base64,").arg(i) + bigData;
    }
    ASSERT_TRUE(requestAll(loader, addresses));

    const FaviconLoader::Limits limits;
    EXPECT_LE(loader.cachedBytes(), limits.cacheBytes);
    EXPECT_LE(limits.cacheBytes, 8 * 1024 * 1024) << "a few megabytes";
    const QMutexLocker lock(&decoder->m_mutex);
    EXPECT_FALSE(decoder->onMainThread);
    ASSERT_EQ(decoder->sizes.size(), addresses.size());
    for (const QSize &size : decoder->sizes)
        EXPECT_EQ(size, QSize(72, 18));
    for (const QString &address : addresses) {
        const std::optional<QImage> image = loader.image(address);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelColor(36, 9), QColor(200, 0, 0));
    }
}

// The cache keeps each icon under its address, and a data address can be
// far larger than the small image it decodes to: the addresses count
// against the budget, so the oldest icons go.
TEST(FaviconLoader, LongDataAddressesCountAgainstTheCacheBudget)
{
    const QString png = QString::fromLatin1(test::solidPng(QColor(0, 0, 200), {16, 16}).toBase64());
    FakeScheduler clock;
    FaviconLoader loader(std::make_shared<QtImageDecoder>(), clock);
    QStringList addresses;
    for (int i = 0; i < 20; ++i)
        addresses << QStringLiteral("data:image/png;n=%1;pad=%2;base64,").arg(i).arg(QString(150000, QLatin1Char('x'))) + png;
    ASSERT_TRUE(requestAll(loader, addresses));

    const FaviconLoader::Limits limits;
    EXPECT_LE(loader.cachedBytes(), limits.cacheBytes);
    EXPECT_FALSE(loader.image(addresses.first())) << "20 addresses of 300 kB each, 6 MB, all kept";
    EXPECT_TRUE(loader.image(addresses.last()));
}

// Sends a body without end from a thread of its own, as fast as the
// connection takes it, and counts what it got rid of.
class EndlessServer : public QThread {
public:
    EndlessServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_server.moveToThread(this);
        start();
    }
    ~EndlessServer() override
    {
        quit();
        wait();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/endless").arg(m_server.serverPort()); }
    std::atomic<qint64> sent{0};

protected:
    void run() override
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            const QByteArray chunk(256 * 1024, 'x');
            const auto more = [this, socket, chunk](qint64 written) {
                sent += written;
                // Enough to tell "read at full speed" from "stopped at the
                // cap", without filling the test's memory either way.
                if (socket->bytesToWrite() < 1024 * 1024 && sent < 256 * 1024 * 1024)
                    socket->write(chunk);
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            more(0);
        });
        exec();
        m_server.close();
    }

private:
    QTcpServer m_server;
};

// The body is capped, and so is what the network thread reads of it: an
// endless body stops at the cap instead of being drained at full speed; and
// a server that sends a byte now and then, never silent long enough for the
// time-out, still meets the fetch's deadline.
TEST(FaviconLoader, AnEndlessBodyStopsAtTheCapAndATrickleAtTheDeadline)
{
    FaviconLoader::Limits limits;
    limits.maxBytes = 200 * 1024;
    limits.timeoutMs = 1000;
    limits.deadlineSeconds = 10;
    FakeScheduler clock;
    FaviconLoader loader(std::make_shared<QtImageDecoder>(), clock, limits);
    QObject context;

    EndlessServer endless;
    loader.request(endless.url(), &context, [] {});
    // The main thread busy for a moment from here on, painting say: meanwhile
    // the network thread reads only up to the cap.
    QElapsedTimer busy;
    busy.start();
    while (endless.sent == 0 && busy.elapsed() < 5000)
        QThread::msleep(5);
    ASSERT_GT(endless.sent, 0);
    QThread::msleep(300);
    EXPECT_TRUE(spinUntil([&] { return loader.hasSettled(endless.url()); }, 5000));
    // Settle what was still under way, then see how much went out: the cap,
    // the kernel's socket buffers and a chunk or two.
    spinUntil([] { return false; }, 300);
    EXPECT_LT(endless.sent.load(), 16 * 1024 * 1024);
    EXPECT_FALSE(loader.image(endless.url()));

    IconServer trickle;
    const QString address = trickle.url("/trickle");
    loader.request(address, &context, [] {});
    // Longer than the time-out: the bytes keep it alive.
    spinUntil([] { return false; }, 1500);
    EXPECT_FALSE(loader.hasSettled(address));
    clock.advance(limits.deadlineSeconds);
    EXPECT_TRUE(spinUntil([&] { return loader.hasSettled(address); }, 1000));
    EXPECT_FALSE(loader.image(address));
}

} // namespace
