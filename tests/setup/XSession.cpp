// SPDX-License-Identifier: MIT
#include "XSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>

namespace vexlo::test {

// Gives a test its own X display to drive and inspect. Construction starts Xvfb, learns its
// display number and waits for openbox; after that, input and window queries go through run(),
// which points command-line tools at that display, while pixel reads and key grabs open their own
// xcb connections. WidgetDump supplies widget positions from a JSON file, and its click() passes
// them to XSession as screen coordinates. Nearly all waiting on outside state goes through
// waitUntil, which polls and keeps Qt events flowing. Check ready() before using a session.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // One last try after the deadline, so a condition that came true during the final sleep
        // still counts.
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// On a loaded machine a server or window manager that does not come up in
// time is started once more before the test is told there is none.
XSession::XSession()
{
    // Stopping both processes after a failed start leaves the two QProcess members free to be
    // started again; a QProcess that is still running refuses start().
    for (int attempt = 0; attempt < 2 && !start(); ++attempt)
        stopProcesses();
}

bool XSession::start()
{
    // With -displayfd 1 Xvfb picks a free display number itself and writes it to standard output,
    // so sessions running side by side do not collide.
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp")});
    QByteArray number;
    waitUntil([&] {
        m_xvfb.waitForReadyRead(50);
        // The number may arrive in pieces, so output is gathered until the newline shows it is
        // complete: "99\n" then becomes ":99".
        number += m_xvfb.readAllStandardOutput();
        return number.contains('\n');
    }, 15000);
    if (!number.contains('\n')) {
        m_problem = QStringLiteral("Xvfb gave no display within 15 s (%1)").arg(m_xvfb.errorString());
        return false;
    }
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_openbox.setProcessEnvironment(environment);
    m_openbox.start(QStringLiteral("openbox"), {});
    // Set before the wait below because run() takes DISPLAY from it. It also makes ready() true,
    // so the failure path has to clear it again.
    m_display = display;
    // The window manager is up once it has marked the root window.
    if (!waitUntil([&] {
            const auto check = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return check && check->contains(QLatin1String("window id"));
        }, 15000)) {
        m_problem = QStringLiteral("openbox did not mark the root window of %1 within 15 s (%2)")
                        .arg(display, m_openbox.state() == QProcess::NotRunning ? QStringLiteral("it ended") : QStringLiteral("it runs"));
        m_display.clear();
        return false;
    }
    // Drops the message a failed first attempt may have left.
    m_problem.clear();
    return true;
}

void XSession::stopProcesses()
{
    // openbox goes first because it is a client of Xvfb. A process that ignores terminate() for 3
    // s is killed, and the last wait collects it.
    for (QProcess *process : {&m_openbox, &m_xvfb}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        process->waitForFinished(1000);
    }
}

XSession::~XSession()
{
    stopProcesses();
}

std::optional<QString> XSession::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A program that cannot be started fails here as well, since waitForFinished() then returns
    // false. Success without output gives an empty string, not nullopt.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void XSession::click(int x, int y) const
{
    // No --sync: it waits for a motion that never comes when the pointer is already there.
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                    QStringLiteral("click"), QStringLiteral("1")});
}

void XSession::key(const QString &keys) const
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

QStringList XSession::windowsTitled(const QString &title) const
{
    // The name is matched as a pattern; without the anchors "Setup" would also find "Setup help".
    const auto found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
    return found ? found->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

std::optional<XSession::Geometry> XSession::geometry(const QString &window) const
{
    const auto info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info)
        return std::nullopt;
    Geometry geometry;
    for (const QString &line : info->split(QLatin1Char('\n'))) {
        // Takes everything after the first colon, so "Width: 640" yields "640". Fields whose line
        // is absent keep their default of 0.
        const QString value = line.section(QLatin1Char(':'), 1).trimmed();
        if (line.contains(QLatin1String("Absolute upper-left X")))
            geometry.x = value.toInt();
        else if (line.contains(QLatin1String("Absolute upper-left Y")))
            geometry.y = value.toInt();
        else if (line.trimmed().startsWith(QLatin1String("Width")))
            geometry.width = value.toInt();
        else if (line.trimmed().startsWith(QLatin1String("Height")))
            geometry.height = value.toInt();
    }
    return geometry;
}

QString XSession::activeWindow() const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).value_or(QString());
}

QStringList XSession::clientList() const
{
    const auto list = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    if (!list || !list->contains(QLatin1Char('#')))
        return {};
    QStringList windows;
    // xprop prints ids in hexadecimal, xdotool in decimal. Converting makes them comparable with
    // windowsTitled() and activeWindow(): 0x1200003 becomes "18874371".
    for (const QString &id : list->section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        windows << QString::number(id.trimmed().toULongLong(nullptr, 16));
    return windows;
}

RootKeyGrab::RootKeyGrab(const QString &display, std::uint8_t keycode, std::uint16_t modifiers)
{
    m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
    // xcb_connect() returns an object even on failure, so the error has to be asked for, and the
    // destructor disconnects in either case.
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // The checked request waits for the server's verdict; it refuses the grab when another client
    // already holds the same combination.
    xcb_generic_error_t *error = xcb_request_check(
        m_connection, xcb_grab_key_checked(m_connection, 1, screen->root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    m_active = !error;
    std::free(error);
}

RootKeyGrab::~RootKeyGrab()
{
    // Closing the connection also releases the grab.
    xcb_disconnect(m_connection);
}

int RootKeyGrab::takenPresses()
{
    int presses = 0;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client and is masked off, so 0x82 counts as a
        // key press (2). Other events, such as releases, are discarded.
        presses += (event->response_type & 0x7F) == XCB_KEY_PRESS;
        std::free(event);
    }
    return presses;
}

std::optional<unsigned> XSession::pixel(int x, int y) const
{
    xcb_connection_t *connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, ~0u), nullptr);
    std::optional<unsigned> result;
    // The reply is null when the request fails, for instance for a point outside the screen.
    if (image && xcb_get_image_data_length(image) >= 4) {
        const uint8_t *data = xcb_get_image_data(image);
        // The first byte ends up lowest: 0x33, 0x22, 0x11 give 0x112233. The fourth byte is
        // ignored.
        result = unsigned(data[0]) | unsigned(data[1]) << 8 | unsigned(data[2]) << 16;
    }
    std::free(image);
    xcb_disconnect(connection);
    return result;
}

std::optional<QJsonObject> WidgetDump::widget(const QString &name) const
{
    // Read afresh on every call, so polling sees the latest dump. A half-written file fails to
    // parse and counts as having no widgets.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).array()) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == name)
            return entry.toObject();
    }
    return std::nullopt;
}

bool WidgetDump::click(const XSession &x, const QString &name) const
{
    std::optional<QJsonObject> w;
    waitUntil([&] {
        const auto before = widget(name);
        QThread::msleep(100);
        w = widget(name);
        // Two readings 100 ms apart must agree. If they never do before the timeout, the last
        // reading is still used, and false is returned just when that one lacks the widget.
        return w && before == w;
    });
    if (!w)
        return false;
    x.click(w->value(QStringLiteral("x")).toInt() + w->value(QStringLiteral("width")).toInt() / 2,
            w->value(QStringLiteral("y")).toInt() + w->value(QStringLiteral("height")).toInt() / 2);
    return true;
}

} // namespace vexlo::test
