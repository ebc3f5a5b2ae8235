// SPDX-License-Identifier: MIT
// Debian's Chromium, headless, starts the real vexlo through the manifest
// that enabling the browser wrote, for a test extension with a fixed key.
#include "config/BrowserInfo.h"
#include "support/Missing.h"
#include "support/Chromium.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Collects the JSON bodies the extension posts to it.
class ReportServer {
public:
    // Port 0 lets the system choose a free port, so address() is meaningful once the constructor
    // has run. Requests are handled on the test's event loop and nothing is answered unless the
    // test processes events.
    ReportServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // One buffer for each connection, kept alive by the lambda that captures it. A
                // request can arrive in several pieces, and pieces from different connections must
                // not mix.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    // Header names are case-insensitive, so the search runs on a lower-case copy.
                    // The body is later taken from the untouched buffer.
                    const QByteArray headers = buffer->left(headerEnd).toLower();
                    const qsizetype at = headers.indexOf("content-length:");
                    // 15 is the length of "content-length:". From "content-length: 42" followed by
                    // a line break, mid() takes " 42", and trimming gives 42. Without the header
                    // the length is 0.
                    const int length = at < 0 ? 0 : headers.mid(at + 15, headers.indexOf('\r', at) - at - 15).trimmed().toInt();
                    // The 4 covers the blank line that ends the headers. With the headers ending
                    // at 200 and a length of 42, the handler waits until 246 bytes are there.
                    if (buffer->size() < headerEnd + 4 + length)
                        return;
                    // Other methods, such as a CORS preflight, get the same answer but leave no
                    // report.
                    if (headers.startsWith("post"))
                        reports.append(QJsonDocument::fromJson(buffer->mid(headerEnd + 4, length)).object());
                    socket->write("HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/report").arg(m_server.serverPort()); }
    // Returns the first matching message. A report without a "received" object reads as an empty
    // one and does not match a named action.
    std::optional<QJsonObject> received(const QString &action) const
    {
        for (const QJsonObject &report : reports) {
            const QJsonObject message = report.value("received").toObject();
            if (message.value("action").toString() == action)
                return message;
        }
        return std::nullopt;
    }
    QList<QJsonObject> reports;

private:
    QTcpServer m_server;
};

// Waiting has to process events, because the report server lives in this thread and could not
// accept a connection during a plain sleep.
template<typename Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace

TEST(RealBrowser, ChromiumStartsVexloThroughTheWrittenManifest)
{
    const QString chromium = chromiumBinary();
    if (chromium.isEmpty())
        VEXLO_MISSING("chromium is not installed (scripts/install-deps.sh --tests)");
    TempHome home;
    PrivateBus bus;
    const QString config = home.config();

    // The extension, with the address to report to written next to it.
    const QString extension = home.file("extension");
    // Works on a copy, so the address file with this run's port is not written into the source
    // folder.
    QDir().mkpath(extension);
    for (const char *name : {"manifest.json", "background.js"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_EXTENSION_DIR "/") + name, extension + '/' + name));
    ReportServer server;
    {
        // The block closes the file before Chromium loads the extension, so the buffered text is
        // on disk by then.
        QFile address(extension + "/report-address.js");
        ASSERT_TRUE(address.open(QIODevice::WriteOnly));
        address.write("const REPORT_ADDRESS = '" + server.address().toUtf8() + "';\n");
    }
    QFile manifest(extension + "/manifest.json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    // Chromium derives the id of an unpacked extension from this key. The same id has to stand in
    // the settings, because Chromium refuses a native host whose manifest does not list the
    // calling extension's origin.
    const QString extensionId = extensionIdFromKey(QJsonDocument::fromJson(manifest.readAll()).object().value("key").toString().toLatin1());

    // The unpacked copy's id, as the user would have it in the settings.
    QDir().mkpath(config + "/Vexlo");
    BrowserInfo chromiumSettings = knownBrowsers()[9];
    chromiumSettings.extensionId = extensionId;
    {
        QFile settings(config + "/Vexlo/browser_config.json");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(encodeBrowserInfoList({chromiumSettings}));
        // Recorded shortcuts other than the defaults, to be seen in "registered".
        QFile shortcuts(config + "/Vexlo/shortcuts.json");
        ASSERT_TRUE(shortcuts.open(QIODevice::WriteOnly));
        // 524288 is 0x80000, Alt, and key 49 is Space. 1310720 is 0x100000 plus 0x40000, Super and
        // Ctrl, and key 8 is C. The reply must therefore read "Alt+Space" and "Ctrl+Super+C".
        shortcuts.write(R"({"tabSwitch":{"keyCode":49,"modifiers":524288},"copyUrl":{"keyCode":8,"modifiers":1310720}})");
    }

    // Both child processes get this environment, and the host that Chromium starts inherits it.
    // Helper, browser and host thus share one temporary home and one private bus, apart from the
    // user's session.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.home());
    environment.insert("XDG_CONFIG_HOME", config);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());

    QProcess enable;
    enable.setProcessEnvironment(environment);
    // Enabling happens in a process of its own, which is given the path of the real program to
    // name in the manifest.
    enable.start(QStringLiteral(ENABLE_BROWSER), {"org.chromium.Chromium", vexloBinary()});
    ASSERT_TRUE(enable.waitForFinished(30000));
    ASSERT_EQ(enable.exitCode(), 0) << enable.readAllStandardError().toStdString();
    const QString hostManifest = config + "/chromium/NativeMessagingHosts/com.vexlo.native.json";
    ASSERT_TRUE(QFile::exists(hostManifest));

    // With --user-data-dir=X Chromium reads user host manifests from
    // X/NativeMessagingHosts, so X is the folder Vexlo wrote into.
    QProcess browser;
    browser.setProcessEnvironment(environment);
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.start(chromium, {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + config + "/chromium", "--load-extension=" + extension, "about:blank"});
    ASSERT_TRUE(browser.waitForStarted(10000));
    // Read while the browser runs, since processId() returns 0 once the process has ended. The log
    // check at the end needs it.
    const qint64 chromiumPid = browser.processId();

    // The two replies may arrive in either order, so both are awaited together. The long limit
    // allows for a slow browser start.
    const bool answered = waitUntil([&] { return server.received("registered") && server.received("pong"); }, 60000);

    // Read before the assertions, so that a failure can print it.
    QFile logFile(home.file("vexlo_debug.log"));
    logFile.open(QIODevice::ReadOnly);
    const QString log = QString::fromUtf8(logFile.readAll());

    // The browser is stopped before the next ASSERT, which would leave the function early. It gets
    // ten seconds to end by itself and is killed after that.
    browser.terminate();
    if (!browser.waitForFinished(10000)) {
        browser.kill();
        browser.waitForFinished(5000);
    }

    // The streamed text, including the lambda that gathers the reports, is evaluated only if the
    // assertion fails.
    ASSERT_TRUE(answered) << "reports: " << QJsonDocument(QJsonArray::fromVariantList([&] {
                                                 QVariantList list;
                                                 for (const auto &r : server.reports)
                                                     list << r.toVariantMap();
                                                 return list;
                                             }()))
                                                 .toJson()
                                                 .toStdString()
                          << "\nlog:\n"
                          << log.toStdString();
    EXPECT_TRUE(server.received("ready"));
    // Dereferencing is allowed here because the assertion on `answered` guarantees that a
    // "registered" message exists.
    EXPECT_EQ(*server.received("registered"),
              (QJsonObject{{"action", "registered"},
                           {"bundleId", "org.chromium.Chromium"},
                           {"capabilities", QJsonArray{"prepare_switcher"}},
                           {"shortcuts", QJsonObject{{"tabSwitch", "Alt+Space"}, {"copyUrl", "Ctrl+Super+C"}}}}));
    // The line break after the number makes the match exact: without it, a PID of 123 would also
    // be found in 1234.
    EXPECT_TRUE(log.contains(QStringLiteral("Auto-detected owner browser: org.chromium.Chromium with PID %1\n").arg(chromiumPid)))
        << log.toStdString();
}
