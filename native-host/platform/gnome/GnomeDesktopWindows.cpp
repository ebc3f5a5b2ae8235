// SPDX-License-Identifier: MIT
#include "GnomeDesktopWindows.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace vexlo {

namespace {

// Reads closer together than this are one look at the desktop (the window
// finder asks for the active window, its process and its frame in a row).
constexpr auto kWindowsFresh = std::chrono::milliseconds(50);

} // namespace

GnomeDesktopWindows::GnomeDesktopWindows(std::shared_ptr<GnomeShell> shell, Log log)
    : m_shell(std::move(shell))
    , m_log(std::move(log))
{
}

GnomeDesktopWindows::~GnomeDesktopWindows() = default;

// Gives a reference to the cached list, which the next refresh overwrites, so a caller must be
// done with it before it asks again. When the Shell gives no list the cache is emptied, and the
// lookups below then find nothing rather than an old window.
const std::vector<GnomeShell::Window> &GnomeDesktopWindows::windows() const
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_windowsTime < kWindowsFresh)
        return m_windows;
    // Taken before the call, so the list's age includes the time the Shell took: asked at 0 ms and
    // answered at 30, it serves reads until 50.
    m_windowsTime = now;
    if (std::optional<std::vector<GnomeShell::Window>> listed = m_shell->windows()) {
        m_windows = std::move(*listed);
        m_failureLogged = false;
    } else {
        m_windows.clear();
        // Logs the first failure of a run only; a list that arrives resets the flag.
        if (!std::exchange(m_failureLogged, true))
            m_log(QStringLiteral("Vexlo's GNOME Shell extension gave no window list: ") + m_shell->lastError());
    }
    return m_windows;
}

std::optional<WindowId> GnomeDesktopWindows::activeWindow() const
{
    // Setting the time to the clock's zero makes the cache count as old. The process and frame
    // lookups that follow within 50 ms then read the same list.
    m_windowsTime = {}; // every showing looks anew
    for (const GnomeShell::Window &window : windows()) {
        if (window.focused)
            return window.id;
    }
    return std::nullopt;
}

std::optional<pid_t> GnomeDesktopWindows::processOf(WindowId id) const
{
    for (const GnomeShell::Window &window : windows()) {
        if (window.id == id)
            return window.pid;
    }
    return std::nullopt;
}

QList<WindowId> GnomeDesktopWindows::windowsOf(pid_t pid) const
{
    QList<WindowId> ids;
    for (const GnomeShell::Window &window : windows()) {
        if (window.pid == pid)
            ids << window.id;
    }
    return ids;
}

std::optional<WindowFrame> GnomeDesktopWindows::frameOf(WindowId id) const
{
    for (const GnomeShell::Window &window : windows()) {
        if (window.id == id)
            return window.frame;
    }
    return std::nullopt;
}

void GnomeDesktopWindows::preparePanel(QWidget &panel) const
{
    // Painted, never mapped: see the class comment.
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    // Preparing a panel again replaces its entry, which then counts as not shown.
    m_panels.insert(&panel, Panel{&panel, panel.geometry()});
    panel.installEventFilter(const_cast<GnomeDesktopWindows *>(this));
    // By the time this signal comes the widget part is already destroyed, so the pointer serves as
    // a key only.
    QObject::connect(&panel, &QObject::destroyed, this, [this](QObject *gone) { m_panels.remove(gone); });
}

void GnomeDesktopWindows::showPanel(QWidget &widget, const std::optional<QRect> &geometry,
                                    std::function<void()> placed) const
{
    const auto found = m_panels.find(&widget);
    if (found == m_panels.end())
        return;
    Panel &panel = *found;
    if (geometry) {
        panel.geometry = *geometry;
        widget.setGeometry(*geometry);
    }
    // Set before the widget shows, because eventFilter ignores update requests of panels that are
    // not shown.
    panel.shown = true;
    widget.show();
    // The Shell places the pixels where they are asked to be.
    if (placed)
        placed();
    widget.update();
}

void GnomeDesktopWindows::hidePanel(QWidget &widget) const
{
    const auto found = m_panels.find(&widget);
    if (found != m_panels.end() && found->shown) {
        // Cleared first, so a frame still queued for this panel is dropped when its turn comes.
        found->shown = false;
        m_shell->hidePanel(widget.windowTitle());
    }
    widget.hide();
}

bool GnomeDesktopWindows::eventFilter(QObject *watched, QEvent *event)
{
    // A repaint of the panel or anything in it comes to the top-level
    // widget as one update request; the frame goes out once it is painted.
    if (event->type() == QEvent::UpdateRequest) {
        const auto found = m_panels.find(watched);
        if (found != m_panels.end() && found->shown && !found->sendQueued) {
            // Several update requests before the event loop gets to the queued call make one
            // frame.
            found->sendQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this, watched] {
                    // Looked up afresh, since the panel may have been destroyed while the call was
                    // queued.
                    const auto panel = m_panels.find(watched);
                    if (panel == m_panels.end())
                        return;
                    panel->sendQueued = false;
                    if (panel->shown && panel->widget)
                        send(*panel);
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

QImage GnomeDesktopWindows::panelPixels(QWidget &panel)
{
    const qreal ratio = panel.devicePixelRatioF();
    // A 300 by 80 panel at ratio 2 gives 600 by 160 pixels; setting the ratio on the image lets
    // render keep drawing in the panel's own units.
    QImage image(panel.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, and render is not asked for the window background.
    image.fill(Qt::transparent);
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void GnomeDesktopWindows::send(Panel &panel) const
{
    QWidget &widget = *panel.widget;
    // The title names the panel to the Shell, here and in hidePanel, so it must stay the same
    // while the panel is shown. The size is the widget's own, which may differ from the one asked
    // for.
    m_shell->showPanel(widget.windowTitle(), QRect(panel.geometry.topLeft(), widget.size()), panelPixels(widget));
}

} // namespace vexlo
