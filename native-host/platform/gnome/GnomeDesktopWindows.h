// SPDX-License-Identifier: MIT
#pragma once

#include "GnomeShell.h"
#include "platform/Clipboard.h"
#include "platform/DesktopWindows.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace vexlo {

// The windows of a GNOME session through Vexlo's Shell extension, and our
// panels shown by it. GNOME gives the focus to every ordinary window that
// maps, which would take it from the browser mid-switch, so the panels never
// map: they paint off screen as they always do, and every frame they paint
// goes to the extension, which shows it above the browser as an actor of the
// Shell. The panels' own code stays the one place that lays them out.
class GnomeDesktopWindows final : public QObject, public DesktopWindows {
    Q_OBJECT
public:
    using Log = std::function<void(const QString &)>;
    GnomeDesktopWindows(std::shared_ptr<GnomeShell> shell, Log log);
    ~GnomeDesktopWindows() override;

    std::optional<WindowId> activeWindow() const override;
    std::optional<pid_t> processOf(WindowId window) const override;
    QList<WindowId> windowsOf(pid_t pid) const override;
    std::optional<WindowFrame> frameOf(WindowId window) const override;
    void preparePanel(QWidget &panel) const override;
    // The Shell blends our pixels with what lies below.
    bool compositing() const override { return true; }
    void showPanel(QWidget &panel, const std::optional<QRect> &geometry, std::function<void()> placed) const override;
    void hidePanel(QWidget &panel) const override;

    // The panel's pixels as they go to the Shell: premultiplied ARGB at the
    // screen's density.
    static QImage panelPixels(QWidget &panel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Panel {
        QPointer<QWidget> widget;
        QRect geometry;
        bool shown = false;
        bool sendQueued = false;
    };
    const std::vector<GnomeShell::Window> &windows() const;
    void send(Panel &panel) const;

    std::shared_ptr<GnomeShell> m_shell;
    Log m_log;
    mutable std::vector<GnomeShell::Window> m_windows;
    mutable std::chrono::steady_clock::time_point m_windowsTime;
    mutable QHash<QObject *, Panel> m_panels;
    mutable bool m_failureLogged = false;
};

// The clipboard of a GNOME session: the Shell owns it, so the text needs no
// window of ours and stays after we are gone.
class GnomeClipboard final : public Clipboard {
public:
    explicit GnomeClipboard(std::shared_ptr<GnomeShell> shell)
        : m_shell(std::move(shell))
    {
    }
    void replaceText(const QString &text) override { m_shell->setClipboard(text); }
    void handOver(std::chrono::milliseconds) override {}

private:
    std::shared_ptr<GnomeShell> m_shell;
};

} // namespace vexlo
