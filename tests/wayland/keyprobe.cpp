// SPDX-License-Identifier: MIT
// A plain Wayland application for the tests: a window in one solid colour
// that prints every key it receives ("press 23 ctrl", "release 37 -"), so a
// test sees whether a shortcut reached it unchanged. --app-id NAME gives it
// another Wayland app id than its own.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdio>

namespace {

class Probe final : public QWidget {
protected:
    void keyPressEvent(QKeyEvent *event) override { print("press", event); }
    void keyReleaseEvent(QKeyEvent *event) override { print("release", event); }
    void focusInEvent(QFocusEvent *) override { std::printf("focus in\n"); }
    void focusOutEvent(QFocusEvent *) override { std::printf("focus out\n"); }

private:
    static void print(const char *what, QKeyEvent *event)
    {
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        std::printf("%s %u %s\n", what, event->nativeScanCode(), ctrl ? "ctrl" : "-");
    }
};

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    // --app-id NAME: the Wayland app id it claims (a browser's, say).
    const qsizetype named = app.arguments().indexOf(QStringLiteral("--app-id"));
    QGuiApplication::setDesktopFileName(named > 0 ? app.arguments().value(named + 1) : QStringLiteral("keyprobe"));
    Probe probe;
    probe.setWindowTitle(QStringLiteral("keyprobe"));
    probe.setFocusPolicy(Qt::StrongFocus);
    probe.setAutoFillBackground(true);
    QPalette palette = probe.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x60, 0x20));
    probe.setPalette(palette);
    probe.resize(400, 300);
    probe.show();
    std::printf("shown\n");
    return app.exec();
}
