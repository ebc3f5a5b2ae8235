// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace vexlo::test {

// Answers every request on 127.0.0.1 with one fixed response and closes
// the connection, or misbehaves as `behaviour` says. Runs on the test's
// event loop.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        m_server.listen(address, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    ++requests;
                    lastRequestLine = m_request.left(m_request.indexOf("\r\n"));
                    m_request.clear();
                    if (behaviour == Behaviour::Stall)
                        return;
                    if (behaviour == Behaviour::EndlessBody) {
                        // No length: the body goes on until the client gives up.
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
                        const auto more = [socket] { socket->write(QByteArray(64 * 1024, ' ')); };
                        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                        more();
                        return;
                    }
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + headers + "Connection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl baseUrl() const
    {
        return QUrl(QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(m_server.serverPort()));
    }

    enum class Behaviour {
        Respond,     // the status, headers and body below
        Stall,       // reads the request, never answers
        EndlessBody, // a body without length that never ends
    };
    Behaviour behaviour = Behaviour::Respond;
    int status = 200;
    QByteArray headers; // extra header lines, each ending in \r\n
    QByteArray body;
    int requests = 0;
    QByteArray lastRequestLine;

private:
    QTcpServer m_server;
    QByteArray m_request;
};

} // namespace vexlo::test
