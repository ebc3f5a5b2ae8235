// SPDX-License-Identifier: MIT
// The real vexlo on a real X server with a window manager: a plain window
// stands in for the browser's, the test plays the extension on vexlo's
// stdin and reads the screen back.
#include "config/LoopbackHttpServer.h"
#include "support/HostProcess.h"
#include "support/Images.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

using namespace vexlo;
using namespace vexlo::test;

namespace {

const QRgb kBrowserBlue = qRgb(0, 0, 255);

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString activeWindowText()
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}).trimmed();
}

// Keeps the test's own event loop turning (the loopback servers live on it)
// until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The messages of the host's log lines, without their time stamps.
QStringList logMessages(const QString &log)
{
    QStringList messages;
    for (const QString &line : log.split('\n', Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(QStringLiteral("Vexlo: "));
        if (at >= 0)
            messages << line.mid(at + 7);
    }
    return messages;
}

// Whether `wanted` appear in this order, others allowed between them.
bool inOrder(const QStringList &messages, const QStringList &wanted)
{
    qsizetype next = 0;
    for (const QString &message : messages) {
        if (next < wanted.size() && message == wanted[next])
            ++next;
    }
    return next == wanted.size();
}

// The log's form of a coordinate: shortest decimal, ".0" on whole numbers.
QString logged(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    return text.contains('.') || text.contains('e') ? text : text + ".0";
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

bool isWhite(QRgb c)
{
    return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235;
}

// The run of pixels around `from` along one axis that are not the browser's blue.
struct Span {
    int begin = 0;  // first pixel of the run
    int end = 0;    // one past the last
    int length() const { return end - begin; }
};
Span spanAcross(const QImage &image, QPoint from, bool horizontal)
{
    const auto blue = [&](int p) {
        const QPoint at = horizontal ? QPoint(p, from.y()) : QPoint(from.x(), p);
        return !image.rect().contains(at) || image.pixel(at) == kBrowserBlue;
    };
    int begin = horizontal ? from.x() : from.y();
    int end = begin;
    while (!blue(begin - 1))
        --begin;
    while (!blue(end))
        ++end;
    return {begin, end};
}

QRect measuredRect(const QImage &image, QPoint inside)
{
    const Span h = spanAcross(image, inside, true);
    const Span v = spanAcross(image, inside, false);
    return QRect(h.begin, v.begin, h.length(), v.length());
}

QString pngDataUrl(QColor colour)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(solidPng(colour).toBase64());
}

QJsonObject tab(int id, const QString &title, const QString &favicon = {}, const QString &thumbnail = {})
{
    QJsonObject object{{"id", id}, {"title", title}, {"url", QStringLiteral("https://example.org/%1").arg(id)}};
    if (!favicon.isEmpty())
        object.insert("favIconUrl", favicon);
    if (!thumbnail.isEmpty())
        object.insert("thumbnail", thumbnail);
    return object;
}

QJsonObject showSwitcher(const QJsonArray &tabs, int selected)
{
    return {{"action", "show_switcher"}, {"tabs", tabs}, {"selectedIndex", selected}};
}

// A desktop with a stand-in browser window in front and vexlo serving that
// browser.
class Desktop : public ::testing::Test {
protected:
    void open(QRect requested)
    {
        ASSERT_TRUE(QDir().mkpath(home.file("opera")));
        // The identity table knows Opera by the end of its executable's path.
        const QString browser = home.file("opera/opera");
        ASSERT_TRUE(QFile::exists(browser) || QFile::copy(QStringLiteral(FAKE_BROWSER), browser));
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeConfig();
        // The session's window manager may still be starting.
        ASSERT_TRUE(waitFor([] {
            return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QStringLiteral("window id"));
        }));

        m_browser.start(browser, {QString::number(requested.x()), QString::number(requested.y()),
                                  QString::number(requested.width()), QString::number(requested.height())});
        ASSERT_TRUE(m_browser.waitForReadyRead(5000))
            << m_browser.errorString().toStdString() << m_browser.readAllStandardError().toStdString();
        browserWindow = QString::fromLatin1(m_browser.readLine()).trimmed();
        // A window manager that was still starting may have missed the map request.
        ASSERT_TRUE(waitFor([&] {
            if (run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), browserWindow}).contains("IsViewable"))
                return true;
            run(QStringLiteral("xdotool"), {QStringLiteral("windowmap"), browserWindow});
            return false;
        }));
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), browserWindow});
        ASSERT_TRUE(waitFor([&] {
            return activeWindowText().endsWith(QStringLiteral("0x") + QString::number(browserWindow.toUInt(), 16));
        })) << activeWindowText().toStdString();
        readFrame();

        HostProcess::Options options;
        options.home = home.home();
        options.busAddress = bus.address();
        options.extraEnvironment << QStringLiteral("QT_QPA_PLATFORM=xcb");
        host = std::make_unique<HostProcess>(options);
        ASSERT_TRUE(host->waitForLog("Hiding window"));
        ASSERT_TRUE(waitFor([&] { return grabScreen().pixel(frame.center()) == kBrowserBlue; }));
    }

    void TearDown() override
    {
        if (host) {
            host->closeStdin();
            host->waitForExit();
        }
        m_browser.kill();
        m_browser.waitForFinished();
    }

    // The window's outer frame, decorations included, read with the X tools.
    void readFrame()
    {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), browserWindow});
        const auto field = [&](const QString &name) {
            const QRegularExpression re(name + QStringLiteral(":\\s*(-?\\d+)"));
            return re.match(info).captured(1).toInt();
        };
        const QString extentsText = run(QStringLiteral("xprop"), {QStringLiteral("-id"), browserWindow,
                                                                  QStringLiteral("_NET_FRAME_EXTENTS")});
        QList<int> extents{0, 0, 0, 0};
        const QRegularExpression numbers(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
        if (const auto m = numbers.match(extentsText); m.hasMatch())
            extents = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
        client = QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                       field("Height"));
        frame = client.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
    }

    // The strip's width: its cards, but never wider than the frame less 40.
    int stripWidth(int tabs) const { return std::min({frame.width() - 40, 1200, tabs * 220 + (tabs - 1) * 12 + 32}); }

    // Where the strip must be: centred on the frame, 8 % of its height above
    // its middle (in X's downward coordinates: above means smaller y).
    QRect expectedStrip(int width) const
    {
        const double left = frame.x() + (frame.width() - width) / 2.0;
        const double top = frame.y() + (frame.height() - 178) / 2.0 - frame.height() * 0.08;
        return QRect(qRound(left), qRound(top), width, 178);
    }

    // Shows the switcher and waits until the strip is painted at its place.
    QImage showAndGrab(const QJsonArray &tabs, int selected, int width)
    {
        host->writeFrame(showSwitcher(tabs, selected));
        EXPECT_TRUE(host->waitForLog("Window positioned at"));
        const QRect expected = expectedStrip(width);
        QImage screen;
        EXPECT_TRUE(waitFor([&] {
            screen = grabScreen();
            return measuredRect(screen, expected.center()) == expected;
        })) << "strip at " << measuredRect(screen, expected.center()).x() << ","
            << measuredRect(screen, expected.center()).y() << " "
            << measuredRect(screen, expected.center()).width() << "x"
            << measuredRect(screen, expected.center()).height();
        return screen;
    }

    void writeConfig()
    {
        const QJsonArray browsers{QJsonObject{{"id", "com.operasoftware.Opera"},
                                              {"name", "Opera"},
                                              {"nativeMessagingPath", "opera/NativeMessagingHosts"},
                                              {"isEnabled", true},
                                              {"combineAllWindows", false},
                                              {"appName", "opera"}}};
        QDir().mkpath(home.config() + "/Vexlo");
        QFile file(home.config() + "/Vexlo/browser_config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(browsers).toJson());
    }

    TempHome home;
    PrivateBus bus;
    std::unique_ptr<HostProcess> host;
    QString browserWindow;
    QRect client;
    QRect frame;

    QProcess m_browser;
};

TEST_F(Desktop, StripIsCentredAboveTheBrowserWindowsMiddleWithoutTakingFocus)
{
    struct Row {
        const char *name;
        QRect window;
        int tabs;
        int width;
    } rows[] = {{"one tab", {150, 120, 1300, 820}, 1, 252}, {"three tabs", {300, 150, 1000, 800}, 3, 716}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(open(row.window));
        const QString active = activeWindowText();
        QJsonArray tabs;
        for (int i = 0; i < row.tabs; ++i)
            tabs << tab(i, QStringLiteral("Tab %1").arg(i));
        const QImage screen = showAndGrab(tabs, 0, row.width);
        EXPECT_EQ(activeWindowText(), active);

        // The same placement in the log, in bottom-left coordinates.
        const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
        const double bottom = screenHeight - frame.y() - frame.height();
        const QString rect = QStringLiteral("(%1, %2, %3, %4)")
                                 .arg(logged(frame.x()), logged(bottom), logged(frame.width()), logged(frame.height()));
        const QStringList wanted{
            "Window created",
            "Visibility changed to: false",
            "Hiding window",
            "Visibility changed to: true",
            QStringLiteral("Showing window with %1 tabs").arg(row.tabs),
            QStringLiteral("Chrome window: pos=(%1, %2) size=(%3, %4) convertedY=%5")
                .arg(logged(frame.x()), logged(frame.y()), logged(frame.width()), logged(frame.height()),
                     logged(bottom)),
            "Using browser window frame: " + rect,
            QStringLiteral("Window positioned at (%1, %2) with size %3x178.0")
                .arg(logged(frame.x() + (frame.width() - row.width) * 0.5),
                     logged(bottom + (frame.height() - 178) * 0.5 + frame.height() * 0.08), logged(row.width)),
        };
        EXPECT_TRUE(inOrder(logMessages(host->log()), wanted)) << host->log().toStdString();

        // The panel says what it is to the window manager.
        const QStringList windows = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                                    QString::number(host->pid())})
                                        .split('\n', Qt::SkipEmptyParts);
        bool notification = false;
        for (const QString &id : windows) {
            const QString props = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id});
            if (props.contains("_NET_WM_WINDOW_TYPE_NOTIFICATION")) {
                notification = true;
                EXPECT_TRUE(props.contains("_NET_WM_STATE_ABOVE"));
                EXPECT_TRUE(props.contains("_NET_WM_STATE_SKIP_TASKBAR"));
                EXPECT_TRUE(props.contains(QRegularExpression("WM_HINTS[^\\n]*\\n[^\\n]*False")))
                    << "input hint";
            }
        }
        EXPECT_TRUE(notification);

        host->writeFrame({{"action", "hide_switcher"}});
        EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(expectedStrip(row.width).center()) == kBrowserBlue; }));
        TearDown();
        host.reset();
    }
}

TEST_F(Desktop, SelectedCardCarriesTheWhiteBorderAndScrollsIntoTheMiddle)
{
    const QList<QColor> colours{QColor(230, 20, 20), QColor(20, 200, 20), QColor(240, 220, 0), QColor(220, 0, 220),
                                QColor(0, 210, 210), QColor(250, 140, 0), QColor(120, 0, 160), QColor(140, 80, 20),
                                QColor(250, 150, 200), QColor(0, 120, 110)};
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    QJsonArray tabs;
    for (int i = 0; i < 10; ++i) {
        // Card 4's thumbnail is not an image at all.
        const QString thumbnail = i == 4 ? QStringLiteral("data:image/png;base64,") + QByteArray("not an image").toBase64()
                                         : pngDataUrl(colours[i]);
        tabs << tab(i, QStringLiteral("Tab %1").arg(i), {}, thumbnail);
    }
    const int width = stripWidth(10);
    ASSERT_LT(width, 1200);  // the scroll arithmetic below clamps at both ends
    const QRect strip = expectedStrip(width);
    QImage screen = showAndGrab(tabs, 1, width);
    const int midY = strip.center().y() + 40;  // below the title bar
    const auto cardLeft = [&](int position) { return strip.x() + 16 + position * 232; };

    // Card 1 is selected: 3 white pixels, then its colour. Card 0's border is faint.
    for (int dx = 0; dx < 3; ++dx)
        EXPECT_TRUE(isWhite(screen.pixel(cardLeft(1) + dx, midY))) << dx;
    EXPECT_TRUE(near(screen.pixel(cardLeft(1) + 3, midY), colours[1].rgb()));
    EXPECT_FALSE(isWhite(screen.pixel(cardLeft(0), midY)));
    EXPECT_TRUE(near(screen.pixel(cardLeft(0) + 1, midY), colours[0].rgb()));
    EXPECT_TRUE(near(screen.pixel(cardLeft(0) + 110, midY), colours[0].rgb()));

    // Selecting card 5 centres it.
    const int middle = strip.x() + strip.width() / 2;
    host->writeFrame({{"action", "update_selection"}, {"selectedIndex", 5}});
    EXPECT_TRUE(waitFor([&] {
        screen = grabScreen();
        return near(screen.pixel(middle, midY), colours[5].rgb()) && isWhite(screen.pixel(middle - 110, midY))
            && isWhite(screen.pixel(middle + 109, midY));
    }));
    // Card 4 left of it shows the grey placeholder, not a colour.
    const QRgb placeholder = screen.pixel(middle - 232, midY);
    EXPECT_LE(std::abs(qRed(placeholder) - qGreen(placeholder)) + std::abs(qGreen(placeholder) - qBlue(placeholder)), 6)
        << std::hex << placeholder;

    // The last card cannot reach the middle: the strip stops at its end.
    host->writeFrame({{"action", "update_selection"}, {"selectedIndex", 9}});
    EXPECT_TRUE(waitFor([&] {
        screen = grabScreen();
        const int right = strip.right() - 16;  // the last card's right edge
        return near(screen.pixel(right - 110, midY), colours[9].rgb()) && isWhite(screen.pixel(right, midY))
            && isWhite(screen.pixel(right - 219, midY));
    }));
}

TEST_F(Desktop, HugeListsFarSelectionsAndAClosedBrowserWindowStillPlaceTheStrip)
{
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    QJsonArray tabs;
    for (int i = 0; i < 10000; ++i)
        tabs << tab(i, QStringLiteral("Tab %1").arg(i));
    const QImage screen = showAndGrab(tabs, 1000000, stripWidth(10000));
    const QRect strip = expectedStrip(stripWidth(10000));
    // No card is selected: the first card's border is faint.
    EXPECT_FALSE(isWhite(screen.pixel(strip.x() + 16, strip.center().y() + 40)));
    host->writeFrame({{"action", "update_selection"}, {"selectedIndex", -7}});
    host->writeFrame({{"action", "hide_switcher"}});
    EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(strip.center()) == kBrowserBlue; }));

    // The window goes away between two showings: the strip falls back to
    // the middle of the screen.
    m_browser.kill();
    m_browser.waitForFinished();
    EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(frame.center()) != kBrowserBlue; }));
    host->writeFrame(showSwitcher({tab(1, "alone")}, 0));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(host->waitForLog("Falling back to screen frame: "));
    const double bottom = available.height() * 0.5 - 89 + available.height() * 0.08;
    const QRect fallback(available.x() + (available.width() - 252) / 2,
                         qRound(available.y() + available.height() - bottom - 178), 252, 178);
    const QRgb dark = qRgb(38, 38, 38);  // the strip's background where no compositor runs
    EXPECT_TRUE(waitFor([&] {
        const QImage now = grabScreen();
        return now.pixel(fallback.left() + 8, fallback.center().y()) == dark
            && now.pixel(fallback.right() - 8, fallback.center().y()) == dark
            && now.pixel(fallback.center().x(), fallback.top() + 8) == dark
            && now.pixel(fallback.center().x(), fallback.bottom() - 8) == dark
            && now.pixel(fallback.left() - 3, fallback.center().y()) != dark
            && now.pixel(fallback.center().x(), fallback.bottom() + 3) != dark;
    }));
}

TEST_F(Desktop, LongTitleEndsInAnEllipsisInsideItsCard)
{
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    // No card is selected, so no white border stands beside the text.
    const QImage screen = showAndGrab({tab(1, QString(300, QLatin1Char('W')))}, 1, 252);
    const QRect strip = expectedStrip(252);
    const QRect card(strip.x() + 16, strip.y() + 16, 220, 146);
    // Title text is white on the dark bar: find its rightmost pixel.
    int rightmost = -1;
    for (int x = card.left() + 20; x <= card.right(); ++x) {
        for (int y = card.top() + 4; y < card.top() + 20; ++y) {
            const QRgb c = screen.pixel(x, y);
            if (qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150)
                rightmost = x;
        }
    }
    ASSERT_GT(rightmost, card.left() + 150);
    EXPECT_LE(rightmost, card.right() - 5);
    // The last glyph is a dot: low, where a W would be tall.
    int top = 1000, bottom = -1;
    for (int x = rightmost - 1; x <= rightmost; ++x) {
        for (int y = card.top() + 4; y < card.top() + 20; ++y) {
            const QRgb c = screen.pixel(x, y);
            if (qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150)
                top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    EXPECT_LE(bottom - top, 2);
}

TEST_F(Desktop, CopiedPillSitsAboveTheBrowserWindowsBottomThenGoes)
{
    ASSERT_NO_FATAL_FAILURE(open({250, 100, 1100, 700}));
    const QString active = activeWindowText();
    host->writeFrame({{"action", "url_copied"}, {"url", "https://example.org/" + QString(200, QLatin1Char('x'))}});
    ASSERT_TRUE(host->waitForLog("Received URL to copy"));
    QElapsedTimer sinceCopy;
    sinceCopy.start();
    const QPoint probe(frame.center().x(), frame.bottom() + 1 - 20 - 27);
    QRect pill;
    EXPECT_TRUE(waitFor([&] {
        pill = measuredRect(grabScreen(), probe);
        return pill.width() == 288;
    })) << pill.width();
    EXPECT_NEAR(pill.center().x() + 0.5, frame.x() + frame.width() / 2.0, 1);
    const int aboveBottom = frame.y() + frame.height() - (pill.y() + pill.height());
    EXPECT_GE(aboveBottom, 20);
    EXPECT_LE(aboveBottom, 24);
    EXPECT_GE(pill.height(), 40);
    EXPECT_EQ(activeWindowText(), active);

    // Gone 2.3 s after the copy; one wait covers it.
    while (sinceCopy.elapsed() < 2600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(grabScreen().pixel(probe), kBrowserBlue);
}

TEST_F(Desktop, FaviconsComeFromTheWebOnceAndOtherwiseTheGlobeStays)
{
    const QByteArray png = solidPng(QColor(255, 0, 0), {32, 32});
    LoopbackHttpServer icons;
    icons.body = png;
    LoopbackHttpServer errorPage;
    errorPage.status = 404;
    errorPage.body = "<html><body>Not found</body></html>";
    const QString iconFile = home.file("icon.png");
    QFile icon(iconFile);
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.write(png);
    icon.close();

    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    const QJsonArray tabs{tab(0, "web icon", icons.baseUrl().toString() + "/favicon.png"),
                          tab(1, "file icon", QUrl::fromLocalFile(iconFile).toString()),
                          tab(2, "error page", errorPage.baseUrl().toString() + "/favicon.ico")};
    const QRect strip = expectedStrip(716);
    const auto cardCentre = [&](int position) {
        return QPoint(strip.x() + 16 + position * 232 + 110, strip.y() + 16 + 73);
    };
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        host->writeFrame(showSwitcher(tabs, 0));
        QImage screen;
        EXPECT_TRUE(waitFor([&] {
            screen = grabScreen();
            return screen.pixel(cardCentre(0)) == qRgb(255, 0, 0);
        }));
        EXPECT_TRUE(waitFor([&] { return errorPage.requests == 1; }));
        screen = grabScreen();
        for (int position : {1, 2}) {
            const QRgb centre = screen.pixel(cardCentre(position));
            EXPECT_FALSE(qRed(centre) > 200 && qGreen(centre) < 60) << position;
        }
        host->writeFrame({{"action", "hide_switcher"}});
        EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(cardCentre(0)) == kBrowserBlue; }));
    }
    EXPECT_EQ(icons.requests, 1);
    EXPECT_EQ(errorPage.requests, 1);
}

} // namespace

int main(int argc, char **argv)
{
    // This test reads the real screen: it needs the X display, unlike the
    // unit tests.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
