// SPDX-License-Identifier: MIT
// Which redirects the HTTP client follows: the rule, and the client against
// loopback servers, plain and TLS (a certificate made for the test and
// trusted by this process only).
#include "platform/qt/HttpClient.h"
#include "support/Missing.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// The rule is checked here as a plain function of the target URL and the hop number, without a
// network; the last test sends a real client through the same cases over sockets. Hops count from
// 1, so the third is followed and the fourth is not, and hop 0 is refused even for a good https
// address.
TEST(HttpClientTest, RedirectRule)
{
    struct Row {
        const char *name;
        const char *to;
        int hop;
        bool followed;
    };
    const Row rows[] = {
        {"https, another host", "https://www.vexlo.test/version.json", 1, true},
        {"https, third hop", "https://cdn.vexlo.test/v", 3, true},
        {"fourth hop", "https://vexlo.test/v", 4, false},
        {"plain http", "http://vexlo.test/v", 1, false},
        {"file", "file:///etc/passwd", 1, false},
        {"data", "data:application/json,{}", 1, false},
        {"ftp", "ftp://vexlo.test/v", 1, false},
        {"https without a host", "https:///v", 1, false},
        {"not a hop", "https://vexlo.test/v", 0, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(isFollowedRedirect(QUrl(QString::fromLatin1(row.to)), row.hop), row.followed) << row.name;
}

// Answers by path: a fixed status, extra header lines and body per path,
// 404 for any other. TLS when given a configuration.
class PathServer {
public:
    // Listening starts here, so url() can name the port at once. Answers may be added later,
    // because serve() looks them up when a request arrives; that lets servers redirect to each
    // other.
    explicit PathServer(const QHostAddress &address, std::optional<QSslConfiguration> tls = std::nullopt)
    {
        if (tls) {
            // The configuration can only be set on a QSslServer, so it is set before the pointer
            // goes into the base-class member.
            auto *server = new QSslServer;
            server->setSslConfiguration(*tls);
            m_server.reset(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        m_tls = tls.has_value();
        // Port 0 lets the system pick a free port, which url() reads back.
        m_server->listen(address, 0);
        const auto accept = [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        };
        // A TLS server hands a connection over once its handshake is done.
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), accept);
        // Both signals can announce the same connection. The first call empties the queue and the
        // second gets null, so no socket is served twice.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), accept);
    }

    QString url(const QString &path) const
    {
        // The path goes in last, so a percent sign in it is not taken for a placeholder.
        return QStringLiteral("%1://%2:%3%4")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), m_server->serverAddress().toString())
            .arg(m_server->serverPort())
            .arg(path);
    }
    // Extra header lines must each end in CRLF, as they are put into the response unchanged. A
    // second answer for the same path replaces the first.
    void answer(const QByteArray &path, int status, const QByteArray &headers, const QByteArray &body)
    {
        m_answers[path] = {status, headers, body};
    }
    void redirect(const QByteArray &path, const QString &to) { answer(path, 302, "Location: " + to.toUtf8() + "\r\n", {}); }

    // Filled before the answer is looked up, so paths that get a 404 are listed too.
    QList<QByteArray> requested; // the paths asked for, in order

private:
    struct Answer {
        int status;
        QByteArray headers;
        QByteArray body;
    };
    void serve(QTcpSocket *socket)
    {
        // Each connection has its own buffer, kept alive by the handler that captures it.
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            // A request may arrive in pieces; nothing is answered until the blank line that ends
            // its headers.
            if (!request->contains("\r\n\r\n"))
                return;
            // "GET /hop1 HTTP/1.1" splits into "GET", "/hop1" and the rest; value(1) gives an
            // empty path where there is no second part.
            const QByteArray path = request->split(' ').value(1);
            requested << path;
            const auto found = m_answers.find(path);
            const Answer a = found != m_answers.end() ? found->second : Answer{404, {}, {}};
            socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: "
                          + QByteArray::number(a.body.size()) + "\r\n" + a.headers + "Connection: close\r\n\r\n" + a.body);
            // Closes only after the pending response has been written.
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    std::map<QByteArray, Answer> m_answers;
};

// A key and a certificate for 127.0.0.1 and 127.0.0.2, made with openssl
// for this run; the certificate is trusted by every request of this process.
std::optional<QSslConfiguration> testTls(const TempHome &home)
{
    // Each failure in here returns nothing, which the test reports as a missing requirement.
    if (!QSslSocket::supportsSsl())
        return std::nullopt;
    const QString key = home.file("key.pem"), certificate = home.file("cert.pem");
    QProcess openssl;
    // The key is left without a passphrase so it can be read back directly. Both addresses are in
    // the certificate because the client compares the host in the URL with it.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                   "-out", certificate, "-days", "1", "-subj", "/CN=vexlo test", "-addext",
                   "subjectAltName=IP:127.0.0.1,IP:127.0.0.2"});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(key), certificateFile(certificate);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QSslCertificate cert(certificateFile.readAll(), QSsl::Pem);
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(cert);
    server.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    // The server does not ask clients for a certificate; the client still checks the server's.
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(cert);
    // Must happen before the first request, since a connection takes the default configuration in
    // force when it is set up.
    QSslConfiguration::setDefaultConfiguration(client);
    return server;
}

// Turns the callback into a return value by running the event loop. The servers live on this same
// thread, so a plain blocking wait would keep them from answering.
HttpResponse fetch(HttpClient &client, const QString &url)
{
    std::optional<HttpResponse> response;
    client.get(QUrl(url), [&](const HttpResponse &r) { response = r; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!response && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return response.value_or(HttpResponse{std::nullopt, std::nullopt, QStringLiteral("no answer in time")});
}

TEST(HttpClientTest, FollowsRedirectsToHttpsOnAnyHostOnly)
{
    TempHome home;
    const auto tls = testTls(home);
    if (!tls)
        VEXLO_MISSING("openssl and Qt's TLS backend are needed");
    PathServer plain(QHostAddress(QStringLiteral("127.0.0.1")));
    PathServer secure(QHostAddress(QStringLiteral("127.0.0.1")), tls);
    PathServer otherSecure(QHostAddress(QStringLiteral("127.0.0.2")), tls);
    PathServer otherPlain(QHostAddress(QStringLiteral("127.0.0.2")));
    const QByteArray document = R"({"ok": true})";
    otherSecure.answer("/version.json", 200, {}, document);
    // The plain server holds the document too, so a redirect wrongly followed there would succeed
    // and show up, not end in a 404.
    otherPlain.answer("/version.json", 200, {}, document);
    // Three hops across both https hosts, and one more.
    secure.redirect("/hop1", otherSecure.url("/hop2"));
    otherSecure.redirect("/hop2", secure.url("/hop3"));
    secure.redirect("/hop3", otherSecure.url("/version.json"));
    // From /hop1 the document is three hops away: /hop2, /hop3, /version.json. Starting at /hop0
    // makes it the fourth, which is refused.
    secure.redirect("/hop0", secure.url("/hop1"));
    plain.redirect("/to-https", otherSecure.url("/version.json"));
    plain.redirect("/to-http", otherPlain.url("/version.json"));
    plain.redirect("/to-file", QStringLiteral("file:///etc/passwd"));
    secure.redirect("/down-to-http", otherPlain.url("/version.json"));

    struct Row {
        const char *name;
        QString url;
        bool arrives;
    };
    const Row rows[] = {
        {"http to https on another host", plain.url("/to-https"), true},
        {"https to https on another host, three hops", secure.url("/hop1"), true},
        {"four hops", secure.url("/hop0"), false},
        {"http to http on another host", plain.url("/to-http"), false},
        {"http to a file", plain.url("/to-file"), false},
        {"https down to http", secure.url("/down-to-http"), false},
    };
    QtHttpClient client;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse response = fetch(client, row.url);
        if (row.arrives) {
            EXPECT_TRUE(response.error.isEmpty()) << response.error.toStdString();
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, document);
        } else {
            EXPECT_FALSE(response.error.isEmpty());
            EXPECT_FALSE(response.body);
        }
    }
    // Asked of the server itself: the client must not even send the request, not merely drop its
    // answer.
    EXPECT_TRUE(otherPlain.requested.isEmpty()) << "no plain-text request after a redirect";
    // The two are the /to-https and /hop1 rows; following /hop0 to its end would make a third.
    EXPECT_EQ(otherSecure.requested.count("/version.json"), 2) << "the fourth hop is never taken";
}

} // namespace
