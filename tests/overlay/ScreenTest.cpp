// SPDX-License-Identifier: MIT
// The real vexlo on a real X server with a window manager: a plain window
// stands in for the browser's, the test plays the extension on vexlo's
// stdin and reads the screen back. Started with --private-display,
// --two-screens, --compositor or --no-window-manager it brings its own X
// server: one screen with openbox, two screens of different heights side by
// side, one screen under a compositing manager, or one without a window
// manager.
#include "config/LoopbackHttpServer.h"
#include "platform/x11/XcbReply.h"
#include "support/HostProcess.h"
#include "support/Images.h"
#include "support/TempDir.h"

#include <QBuffer>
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
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace vexlo;
using namespace vexlo::test;

namespace {

const QRgb kBrowserBlue = qRgb(0, 0, 255);
const QRgb kOpaqueStrip = qRgb(38, 38, 38);  // the strip's background where no compositor runs
// The strip's background, dark grey at 200/255, blended over the browser's blue.
const QRgb kTranslucentStripOverBlue = qRgb(24, 24, 79);

// How this run's X server is set up (see main).
struct Setup {
    bool twoScreens = false;
    bool compositor = false;
    bool noWindowManager = false;
    bool privateDisplay = false;  // any of the above, or plain
};
Setup g_setup;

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

// The whole root window as the X server shows it, every screen included.
QImage grabScreen()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const int width = screen->width_in_pixels, height = screen->height_in_pixels;
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, width, height, ~0u),
            nullptr));
        if (reply && xcb_get_image_data_length(reply.get()) >= width * height * 4) {
            image = QImage(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32)
                        .copy();
        }
    }
    xcb_disconnect(connection);
    return image;
}

// Whether a compositing manager owns the selection that says so.
bool compositorRunning()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(connection)) {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, internAtom(connection, "_NET_WM_CM_S0")), nullptr));
        owned = owner && owner->owner != XCB_WINDOW_NONE;
    }
    xcb_disconnect(connection);
    return owned;
}

// The bottom edge of the box around every screen.
int desktopBottom()
{
    return QGuiApplication::primaryScreen()->virtualGeometry().bottom() + 1;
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
    // `environment`: more NAME=value settings for vexlo.
    void open(QRect requested, const QStringList &environment = {})
    {
        ASSERT_TRUE(QDir().mkpath(home.file("opera")));
        // The identity table knows Opera by the end of its executable's path.
        const QString browser = home.file("opera/opera");
        ASSERT_TRUE(QFile::exists(browser) || QFile::copy(QStringLiteral(FAKE_BROWSER), browser));
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeConfig();
        // The session's window manager may still be starting.
        ASSERT_TRUE(g_setup.noWindowManager || waitFor([] {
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
        if (!g_setup.noWindowManager) {
            run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), browserWindow});
            ASSERT_TRUE(waitFor([&] {
                return activeWindowText().endsWith(QStringLiteral("0x") + QString::number(browserWindow.toUInt(), 16));
            })) << activeWindowText().toStdString();
        }
        readFrame();

        HostProcess::Options options;
        options.home = home.home();
        options.busAddress = bus.address();
        options.extraEnvironment << QStringLiteral("QT_QPA_PLATFORM=xcb") << environment;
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
        m_compositor.kill();
        m_compositor.waitForFinished();
    }

    // The pointer buttons pressed in the browser's window since the last call.
    QStringList browserPresses()
    {
        QStringList presses;
        for (const QString &line : QString::fromLatin1(m_browser.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            presses << line.trimmed();
        return presses;
    }

    // Waits for the browser to report a press and checks that the one at
    // `point` is all it got: clicks made before it would have arrived first.
    void expectOnlyPressAt(const QPoint &point)
    {
        QStringList presses;
        EXPECT_TRUE(waitFor([&] {
            presses << browserPresses();
            return !presses.isEmpty();
        }));
        EXPECT_EQ(presses, QStringList{QStringLiteral("press 1 %1 %2").arg(point.x()).arg(point.y())})
            << presses.join(QLatin1Char(';')).toStdString();
    }

    void startCompositor()
    {
        m_compositor.start(QStringLiteral("xcompmgr"), {});
        ASSERT_TRUE(waitFor(compositorRunning)) << m_compositor.errorString().toStdString();
    }
    void stopCompositor()
    {
        m_compositor.terminate();
        m_compositor.waitForFinished();
        ASSERT_TRUE(waitFor([] { return !compositorRunning(); }));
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
    // its middle (in X's downward coordinates: above means smaller y); in
    // device pixels, `scale` to a logical one.
    QRect expectedStrip(int width, int scale = 1) const
    {
        const double left = frame.x() + (frame.width() - width * scale) / 2.0;
        const double top = frame.y() + (frame.height() - 178 * scale) / 2.0 - frame.height() * 0.08;
        return QRect(qRound(left), qRound(top), width * scale, 178 * scale);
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
    QProcess m_compositor;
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
        const double bottom = desktopBottom() - frame.y() - frame.height();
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
    // Card 4 left of it shows the grey placeholder, not a colour (blended
    // with the blue behind where a compositor runs).
    const QRgb placeholder = screen.pixel(middle - 232, midY);
    EXPECT_LE(std::abs(qRed(placeholder) - qGreen(placeholder)), 3) << std::hex << placeholder;
    if (!g_setup.compositor) {
        EXPECT_LE(std::abs(qGreen(placeholder) - qBlue(placeholder)), 3) << std::hex << placeholder;
    }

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
    const QRgb dark = kOpaqueStrip;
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
    // Where a compositor blends it, the outline's antialiased edge shows on
    // either side; without one the mask cuts it.
    const int slack = g_setup.compositor ? 2 : 0;
    EXPECT_TRUE(waitFor([&] {
        pill = measuredRect(grabScreen(), probe);
        return pill.width() >= 288 && pill.width() <= 288 + slack;
    })) << pill.width();
    EXPECT_NEAR(pill.center().x() + 0.5, frame.x() + frame.width() / 2.0, 1);
    const int aboveBottom = frame.y() + frame.height() - (pill.y() + pill.height());
    EXPECT_GE(aboveBottom, 20);
    EXPECT_LE(aboveBottom, 24);
    EXPECT_GE(pill.height(), 40);
    EXPECT_EQ(activeWindowText(), active);

    // Gone 2.3 s after the copy; one wait covers it (a compositor, on a busy
    // machine, may take a moment more to show the change).
    while (sinceCopy.elapsed() < 2600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (g_setup.compositor)
        waitFor([&] { return grabScreen().pixel(probe) == kBrowserBlue; }, 1000);
    EXPECT_EQ(grabScreen().pixel(probe), kBrowserBlue);
}

// An icon that arrived is kept across showings; one that failed is asked
// for again at the next showing, and shows once the server gives it.
TEST_F(Desktop, FaviconsComeFromTheWebOnceAndFailuresAreTriedAgainAtTheNextShowing)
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
        EXPECT_TRUE(waitFor([&] { return errorPage.requests == showing + 1; }));
        if (showing == 1) {
            EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(cardCentre(2)) == qRgb(255, 0, 0); }));
        }
        screen = grabScreen();
        for (int position : showing == 0 ? QList<int>{1, 2} : QList<int>{1}) {
            const QRgb centre = screen.pixel(cardCentre(position));
            EXPECT_FALSE(qRed(centre) > 200 && qGreen(centre) < 60) << position;
        }
        host->writeFrame({{"action", "hide_switcher"}});
        EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(cardCentre(0)) == kBrowserBlue; }));
        // The server is back before the next showing.
        errorPage.status = 200;
        errorPage.body = png;
    }
    EXPECT_EQ(icons.requests, 1);
    EXPECT_EQ(errorPage.requests, 2);
}

// Clicks on the strip stop there: with Control held a click passed to the
// page would open the link under it. The strip takes them without taking the
// focus or becoming the active window, and the wheel scrolls it.
TEST_F(Desktop, ClicksStopAtTheStripWithoutTakingTheFocusAndTheWheelScrollsIt)
{
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    const QList<QColor> colours{QColor(230, 20, 20), QColor(20, 200, 20), QColor(240, 220, 0), QColor(220, 0, 220),
                                QColor(0, 210, 210), QColor(250, 140, 0)};
    QJsonArray tabs;
    for (int i = 0; i < colours.size(); ++i)
        tabs << tab(i, QStringLiteral("Tab %1").arg(i), {}, pngDataUrl(colours[i]));
    const int width = stripWidth(colours.size());
    const QRect strip = expectedStrip(width);
    showAndGrab(tabs, 0, width);
    const QString active = activeWindowText();
    const QString focus = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
    browserPresses();

    const QPoint onCard(strip.x() + 16 + 110, strip.center().y() + 40);
    const QPoint onPadding(strip.x() + 6, strip.center().y());
    const auto xdotool = [](const QStringList &arguments) { run(QStringLiteral("xdotool"), arguments); };
    const auto at = [](QPoint p) { return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())}; };
    xdotool(at(onCard) + QStringList{"click", "1"});
    xdotool(at(onCard) + QStringList{"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
    xdotool(at(onPadding) + QStringList{"click", "--repeat", "2", "1"});
    // A click beside the strip reaches the page; by the time it has, the
    // clicks above would have too.
    const QPoint beside(strip.x() + 10, strip.bottom() + 40);
    xdotool(at(beside) + QStringList{"click", "1"});
    expectOnlyPressAt(beside);
    EXPECT_EQ(activeWindowText(), active);
    EXPECT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(), focus);
    EXPECT_EQ(focus, browserWindow);

    // Three notches of the wheel move the strip 90 pixels: card 1 comes to
    // where card 0 ended.
    const QPoint probe(strip.x() + 16 + 200, strip.center().y() + 40);
    EXPECT_TRUE(near(grabScreen().pixel(probe), colours[0].rgb()));
    xdotool(at(onCard) + QStringList{"click", "--repeat", "3", "5"});
    EXPECT_TRUE(waitFor([&] { return near(grabScreen().pixel(probe), colours[1].rgb()); }));
    EXPECT_TRUE(browserPresses().isEmpty());
}

// Without a window manager no frame stands between the strip and the page:
// the strip itself must keep the clicks. (The window in front is then the
// one with the input focus, the browser that fills the screen, so the strip
// sits in the middle of the screen.)
TEST_F(Desktop, WithoutAWindowManagerClicksStillStopAtTheStrip)
{
    if (!g_setup.noWindowManager)
        FAIL() << "runs with --no-window-manager" " (the filter of each ctest entry picks the cases of its mode)";
    const QRect screen(QPoint(0, 0), QGuiApplication::primaryScreen()->size());
    ASSERT_NO_FATAL_FAILURE(open(screen));
    host->writeFrame(showSwitcher({tab(1, "one"), tab(2, "two")}, 0));
    ASSERT_TRUE(host->waitForLog("Window positioned at "));
    const double bottom = screen.height() * 0.5 - 89 + screen.height() * 0.08;
    const QRect strip((screen.width() - 484) / 2, qRound(screen.height() - bottom - 178), 484, 178);
    ASSERT_TRUE(waitFor([&] { return grabScreen().pixel(strip.x() + 6, strip.center().y()) == kOpaqueStrip; }));
    browserPresses();
    for (const QPoint &p : {QPoint(strip.x() + 16 + 110, strip.center().y() + 40), QPoint(strip.x() + 6, strip.center().y())})
        run(QStringLiteral("xdotool"), {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
    const QPoint beside(strip.x() + 10, strip.bottom() + 40);
    run(QStringLiteral("xdotool"), {"mousemove", QString::number(beside.x()), QString::number(beside.y()), "click", "1"});
    expectOnlyPressAt(beside);
}

// An empty list while the strip is up leaves nothing on screen. And the
// panels follow a compositor that starts and stops while the host runs:
// translucent while one blends them, opaque and masked once it is gone,
// never black where they should be clear.
TEST_F(Desktop, AnEmptyListLeavesNothingAndThePanelsFollowTheCompositor)
{
    // Tests run side by side on the shared session: a compositor started
    // there would change what the others see.
    if (!g_setup.privateDisplay || g_setup.compositor)
        FAIL() << "starts a compositor: runs with --private-display" " (the filter of each ctest entry picks the cases of its mode)";
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    ASSERT_FALSE(compositorRunning());
    const QRect strip = expectedStrip(252);
    const QPoint padding(strip.x() + 6, strip.center().y());
    const QPoint corner(strip.x() + 1, strip.y() + 1);  // outside the rounded shape
    const auto showOne = [&](QRgb background) {
        host->writeFrame(showSwitcher({tab(1, "one")}, 0));
        QImage screen;
        const bool shown = waitFor([&] {
            screen = grabScreen();
            return near(screen.pixel(padding), background, 6);
        });
        EXPECT_TRUE(shown) << std::hex << screen.pixel(padding);
        EXPECT_EQ(screen.pixel(corner), kBrowserBlue);
    };

    showOne(kOpaqueStrip);
    host->writeFrame(showSwitcher({}, 0));
    EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(strip.center()) == kBrowserBlue; }))
        << std::hex << grabScreen().pixel(strip.center());

    ASSERT_NO_FATAL_FAILURE(startCompositor());
    host->writeFrame({{"action", "hide_switcher"}});
    showOne(kTranslucentStripOverBlue);
    host->writeFrame({{"action", "hide_switcher"}});
    ASSERT_NO_FATAL_FAILURE(stopCompositor());
    showOne(kOpaqueStrip);
}

// Where a compositor runs, the strip is translucent: the browser shows
// through its background, and around its rounded shape it is clear.
TEST_F(Desktop, TranslucentStripShowsTheBrowserThroughUnderACompositor)
{
    if (!g_setup.compositor)
        FAIL() << "runs with --compositor" " (the filter of each ctest entry picks the cases of its mode)";
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    const QImage screen = showAndGrab({tab(1, "one")}, 0, 252);
    const QRect strip = expectedStrip(252);
    EXPECT_TRUE(near(screen.pixel(strip.x() + 6, strip.center().y()), kTranslucentStripOverBlue, 6))
        << std::hex << screen.pixel(strip.x() + 6, strip.center().y());
    EXPECT_EQ(screen.pixel(strip.x() + 1, strip.y() + 1), kBrowserBlue);
    EXPECT_EQ(screen.pixel(strip.right() - 1, strip.bottom() - 1), kBrowserBlue);
}

// At twice the density (QT_SCALE_FACTOR=2) the strip is laid out in logical
// pixels over the browser window, twice as large in device pixels, and drawn
// at the full density: a thumbnail of one-pixel stripes keeps them.
TEST_F(Desktop, AtTwiceTheDensityTheStripIsPlacedInLogicalPixelsAndStaysSharp)
{
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}, {QStringLiteral("QT_SCALE_FACTOR=2")}));
    QImage stripes(440, 292, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x) {
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, x % 2 ? qRgb(0, 200, 0) : qRgb(200, 0, 0));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    stripes.save(&buffer, "PNG");
    const QString thumbnail = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());

    // No card is selected, so no white border lies over the stripes.
    host->writeFrame(showSwitcher({tab(1, "striped", {}, thumbnail)}, 1));
    ASSERT_TRUE(host->waitForLog("Window positioned at"));
    const QRect expected = expectedStrip(252, 2);
    QImage screen;
    QRect measured;
    EXPECT_TRUE(waitFor([&] {
        screen = grabScreen();
        measured = measuredRect(screen, expected.center());
        return std::abs(measured.x() - expected.x()) <= 2 && std::abs(measured.y() - expected.y()) <= 2
            && measured.size() == expected.size();
    })) << measured.x() << "," << measured.y() << " " << measured.width() << "x" << measured.height();

    const int row = measured.y() + 2 * (16 + 100);
    int alternations = 0;
    for (int x = measured.x() + 2 * (16 + 20); x < measured.x() + 2 * (16 + 60); ++x) {
        const QRgb here = screen.pixel(x, row), next = screen.pixel(x + 1, row);
        alternations += (near(here, qRgb(200, 0, 0)) && near(next, qRgb(0, 200, 0)))
            || (near(here, qRgb(0, 200, 0)) && near(next, qRgb(200, 0, 0)));
    }
    EXPECT_EQ(alternations, 80) << "neighbouring device pixels alternate";
}

// A page title of a hundred thousand combining marks: the card shows a line
// of it, and the strip still follows the selection at once.
TEST_F(Desktop, ATitleOfAHundredThousandCombiningMarksNeitherOverflowsNorStallsTheStrip)
{
    ASSERT_NO_FATAL_FAILURE(open({200, 120, 1000, 800}));
    const QString marks = QStringLiteral("W") + QString(100000, QChar(0x0301));
    const QRect strip = expectedStrip(484);
    showAndGrab({tab(1, marks), tab(2, "plain")}, 1, 484);
    host->writeFrame({{"action", "update_selection"}, {"selectedIndex", 0}});
    const QPoint border(strip.x() + 16 + 1, strip.center().y() + 40);
    EXPECT_TRUE(waitFor([&] { return isWhite(grabScreen().pixel(border)); }));
    // Nothing of the title beyond its card.
    const QImage screen = grabScreen();
    for (int y = strip.y() + 16; y < strip.y() + 40; ++y)
        EXPECT_FALSE(isWhite(screen.pixel(strip.x() + 16 + 220 + 6, y))) << y;
}

// Two screens side by side, the primary one on the left and shorter than
// the other: the strip sits over the browser window on either of them.
TEST_F(Desktop, OnTwoScreensTheStripSitsOverTheBrowserOnEither)
{
    if (!g_setup.twoScreens)
        FAIL() << "runs with --two-screens" " (the filter of each ctest entry picks the cases of its mode)";
    struct Row {
        const char *name;
        QRect window;
    } rows[] = {{"short primary screen", {100, 80, 800, 450}}, {"low on the tall screen", {1150, 560, 900, 400}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(open(row.window));
        showAndGrab({tab(1, "one"), tab(2, "two")}, 0, 484);
        const QRect strip = expectedStrip(484);
        host->writeFrame({{"action", "hide_switcher"}});
        EXPECT_TRUE(waitFor([&] { return grabScreen().pixel(strip.center()) == kBrowserBlue; }));
        TearDown();
        host.reset();
    }
}

} // namespace

namespace {

// Runs a program to its end, without an event loop yet.
bool succeeds(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool pollUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 200; ++i) {
        if (done())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// An X server of this run's own, with openbox, for the set-ups the shared
// session does not have; DISPLAY points to it from then on.
class OwnScreen {
public:
    ~OwnScreen()
    {
        for (QProcess *process : {&m_compositor, &m_openbox, &m_xvfb}) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(1000);
        }
    }

    bool start(const Setup &setup)
    {
        const QString size = setup.twoScreens ? QStringLiteral("2304x1024x24") : QStringLiteral("1920x1080x24");
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), size, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        if (!pollUntil([&] {
                m_xvfb.waitForReadyRead(10);
                number += m_xvfb.readAllStandardOutput();
                return number.contains('\n');
            }))
            return false;
        qputenv("DISPLAY", ":" + number.trimmed());
        if (setup.noWindowManager)
            return true;
        m_openbox.start(QStringLiteral("openbox"), {});
        if (!pollUntil([] {
                QByteArray out;
                return succeeds(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                                &out)
                    && out.contains("window id");
            }))
            return false;
        // The primary screen, 1024 by 600, left of a taller one of 1280 by
        // 1024. The server takes the monitors once a client listens for
        // its screen changes: the window manager does.
        if (setup.twoScreens && !pollUntil([] {
                succeeds(QStringLiteral("xrandr"), {"--setmonitor", "*left", "1024/270x600/160+0+0", "none"});
                succeeds(QStringLiteral("xrandr"), {"--setmonitor", "right", "1280/340x1024/270+1024+0", "none"});
                succeeds(QStringLiteral("xrandr"), {"--fb", "2304x1024", "--output", "screen", "--off"});
                QByteArray out;
                return succeeds(QStringLiteral("xrandr"), {"--listmonitors"}, &out) && out.startsWith("Monitors: 2");
            }))
            return false;
        if (setup.compositor) {
            m_compositor.start(QStringLiteral("xcompmgr"), {});
            if (!pollUntil(compositorRunning))
                return false;
        }
        return true;
    }

private:
    QProcess m_xvfb;
    QProcess m_openbox;
    QProcess m_compositor;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--two-screens")
            g_setup.twoScreens = true;
        else if (argument == "--no-window-manager")
            g_setup.noWindowManager = true;
        else if (argument == "--private-display")
            g_setup.privateDisplay = true;
        else if (argument == "--compositor")
            g_setup.compositor = true;
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    OwnScreen display;
    g_setup.privateDisplay |= g_setup.twoScreens || g_setup.compositor || g_setup.noWindowManager;
    if (g_setup.privateDisplay && !display.start(g_setup)) {
        std::fprintf(stderr, "could not start the private X server\n");
        return 1;
    }
    // This test reads the real screen: it needs the X display, unlike the
    // unit tests.
    QGuiApplication app(count, arguments.data());
    ::testing::InitGoogleTest(&count, arguments.data());
    return RUN_ALL_TESTS();
}
