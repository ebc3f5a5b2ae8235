// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

#include <optional>

namespace vexlo {

class DesktopWindows;
class FaviconLoader;
class ToastManager;
class ToastView;
class VexloState;
class VexloView;

// A frameless top-level window that floats above the others and never
// takes the keyboard focus or becomes the active window (the browser must
// stay in front for the keyboard hook to keep seeing it). It takes the
// pointer's clicks and does nothing with them: passed through, a click with
// Control held would open the link under it in the page beneath. Translucent
// where a compositor blends it; otherwise its dark content is opaque and a
// mask rounds its corners. Which of the two is fixed when the panel is built.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    FloatingPanel(const DesktopWindows &desktop, const QString &title, QSize initialSize);
    bool translucent() const { return m_translucent; }
    // Moves to a top-left position in desktop coordinates, sized, and shows
    // without activating.
    void orderFront(const QRect &geometry);
    void orderFront();
    void orderOut();

protected:
    // The view that fills the panel.
    void setContent(QWidget *content);
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    virtual QPainterPath maskShape() const = 0;

private:
    void showAt(const std::optional<QRect> &geometry);

    const DesktopWindows &m_desktop;
    bool m_translucent;
    QWidget *m_content = nullptr;
};

// The switcher strip's panel.
class VexloWindow final : public FloatingPanel {
    Q_OBJECT
public:
    VexloWindow(const DesktopWindows &desktop, VexloState &state, FaviconLoader &favicons);
    VexloView &view() const { return *m_view; }
    // While hidden: takes its place and size, and readies the cards that
    // will be on screen, so that showing it there only maps it.
    void prepareAt(const QRect &geometry);

protected:
    QPainterPath maskShape() const override;

private:
    VexloView *m_view;
};

// The copy confirmation's panel.
class ToastWindow final : public FloatingPanel {
    Q_OBJECT
public:
    ToastWindow(const DesktopWindows &desktop, ToastManager &toast);
    ToastView &view() const { return *m_view; }

protected:
    QPainterPath maskShape() const override;

private:
    ToastView *m_view;
};

} // namespace vexlo
