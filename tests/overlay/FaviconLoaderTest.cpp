// SPDX-License-Identifier: MIT
#include "overlay/FaviconLoader.h"
#include "platform/ImageDecoder.h"
#include "support/Images.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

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
    FaviconLoader loader(std::make_shared<QtImageDecoder>(), limits);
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
        // Asked again in a later showing: nothing goes out.
        loader.request(row.address, &context, [] {});
        EXPECT_EQ(loader.fetchesStarted() - before, row.fetches);
    }
}

} // namespace
