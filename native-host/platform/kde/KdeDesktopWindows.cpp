// SPDX-License-Identifier: MIT
#include "KdeDesktopWindows.h"

#include "KWinScript.h"
#include "platform/system/SmallFiles.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QBuffer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace vexlo {

// Passes questions about windows to the KWin script object and leaves the placing of panels to the
// script. showPanel announces a panel by its window title, then shows it, and a timer ends the
// wait if no placement is reported; hidePanel withdraws the announcement. Without a loaded script,
// showPanel falls back to the base class.
KdeDesktopWindows::KdeDesktopWindows(std::shared_ptr<kde::KWinScript> script, Scheduler &scheduler, QString dumpFolder)
    : m_script(std::move(script))
    , m_scheduler(scheduler)
    , m_dumpFolder(std::move(dumpFolder))
{
}

std::optional<WindowId> KdeDesktopWindows::activeWindow() const
{
    if (const std::optional<kde::KWinWindow> front = m_script->front())
        return front->id;
    return std::nullopt;
}

std::optional<pid_t> KdeDesktopWindows::processOf(WindowId window) const
{
    if (const kde::KWinWindow *found = m_script->find(window))
        return found->pid;
    return std::nullopt;
}

QList<WindowId> KdeDesktopWindows::windowsOf(pid_t pid) const
{
    return m_script->windowsOf(pid);
}

std::optional<WindowFrame> KdeDesktopWindows::frameOf(WindowId window) const
{
    if (const kde::KWinWindow *found = m_script->find(window))
        return found->frame;
    return std::nullopt;
}

void KdeDesktopWindows::showPanel(QWidget &panel, const std::optional<QRect> &geometry,
                                  std::function<void()> placed) const
{
    if (!m_script->loaded()) {
        DesktopWindows::showPanel(panel, geometry, std::move(placed));
        return;
    }
    const QString title = panel.windowTitle();
    if (panel.isVisible()) {
        // A visible panel with no geometry asked for stays where it is, and one already in place
        // is not mapped again; both count as placed at once.
        if (!geometry || m_script->panelStandsAt(title, *geometry)) {
            if (placed)
                placed();
            return;
        }
        // KWin moves a window only when the script asks, and the script
        // acts when a window maps: a panel that has to move maps anew.
        panel.hide();
    }
    // Runs once, whether the script places the panel or the time runs out.
    auto once = std::make_shared<std::function<void()>>(std::move(placed));
    // The function is emptied before it runs, so whichever of script and timer comes second finds
    // nothing to do. An empty `placed` is fine too.
    const auto done = [once] {
        if (auto run = std::exchange(*once, nullptr))
            run();
    };
    // Has to come before show(): the script acts on the mapping, and by then the title must be
    // expected.
    m_script->expectPanel(title, geometry, done);
    if (geometry)
        panel.resize(geometry->size());
    panel.show();
    m_scheduler.after(placementTimeout, done);
    dump(panel);
}

void KdeDesktopWindows::dump(QWidget &panel) const
{
    const QString name = QStringLiteral("vexlo-panel-dump");
    // The named child timer marks a panel that is already being dumped, so showing it again does
    // not start a second one.
    if (m_dumpFolder.isEmpty() || panel.findChild<QTimer *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *timer = new QTimer(&panel);
    timer->setObjectName(name);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, &panel, [timer, widget = &panel, folder = m_dumpFolder] {
        // The timer ends itself at the first tick that finds the panel hidden; a later showPanel
        // starts a new one.
        if (!widget->isVisible()) {
            timer->deleteLater();
            return;
        }
        QByteArray ppm;
        QBuffer buffer(&ppm);
        buffer.open(QIODevice::WriteOnly);
        // A link planted at the path is replaced, never written through.
        if (widget->grab().toImage().convertToFormat(QImage::Format_RGB888).save(&buffer, "PPM"))
            writeFileAtomically(folder + QLatin1Char('/') + widget->windowTitle() + QStringLiteral(".ppm"), ppm, 0600,
                                FollowLinks::No, false);
    });
    timer->start();
}

void KdeDesktopWindows::hidePanel(QWidget &panel) const
{
    // Forgotten by title first, so that no placement is awaited for a panel on its way out.
    m_script->forgetPanel(panel.windowTitle());
    panel.hide();
}

} // namespace vexlo
