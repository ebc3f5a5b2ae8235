// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

struct xcb_connection_t;

namespace vexlo::test {

// A private X server (Xvfb, 1920 by 1080) with openbox, for one test: what
// one test clicks and types never reaches another's windows.
class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool ready() const { return !m_display.isEmpty(); }
    // Why the session is not ready: what did not come up in time.
    QString problem() const { return m_problem; }
    QString display() const { return m_display; }

    // Runs an X client tool (xdotool, xprop, xwininfo) on this display;
    // its standard output, trimmed, or nothing when it failed.
    std::optional<QString> run(const QString &program, const QStringList &arguments) const;
    void click(int x, int y) const;
    void key(const QString &keys) const;

    // Visible top-level windows titled exactly `title`.
    QStringList windowsTitled(const QString &title) const;
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Geometry> geometry(const QString &window) const;
    QString activeWindow() const;
    // Top-level windows the window manager lists (its taskbar's entries).
    QStringList clientList() const;

    // The colour of one screen pixel, read back from the X server.
    std::optional<unsigned> pixel(int x, int y) const;

private:
    bool start();
    void stopProcesses();
    QString m_problem;
    QProcess m_xvfb;
    QProcess m_openbox;
    QString m_display;
};

// A passive grab of one key combination on the root window, the way a global
// keyboard hook takes its shortcut from every other client.
class RootKeyGrab {
public:
    RootKeyGrab(const QString &display, std::uint8_t keycode, std::uint16_t modifiers);
    ~RootKeyGrab();
    RootKeyGrab(const RootKeyGrab &) = delete;
    RootKeyGrab &operator=(const RootKeyGrab &) = delete;
    bool active() const { return m_active; }
    // Key presses the grab took since the last call.
    int takenPresses();

private:
    xcb_connection_t *m_connection = nullptr;
    bool m_active = false;
};

// Calls `done` (with Qt events processed between tries) until it holds or
// `timeoutMs` passes; the last answer.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// The setup window's widgets as it last painted them, from the file that
// VEXLO_TEST_WIDGET_DUMP names.
class WidgetDump {
public:
    explicit WidgetDump(QString path) : m_path(std::move(path)) {}
    const QString &path() const { return m_path; }
    std::optional<QJsonObject> widget(const QString &name) const;
    // Clicks the middle of the widget where it has stayed for a moment (one
    // just shown may be painted once before its layout places it); false
    // when there is no such widget.
    bool click(const XSession &x, const QString &name) const;

private:
    QString m_path;
};

} // namespace vexlo::test
