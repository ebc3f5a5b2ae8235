// SPDX-License-Identifier: MIT
#include "OverlayWindows.h"

#include "ToastView.h"
#include "VexloView.h"
#include "platform/DesktopWindows.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>

namespace vexlo {

FloatingPanel::FloatingPanel(const DesktopWindows &desktop, const QString &title, QSize initialSize)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_desktop(desktop)
    , m_translucent(desktop.compositing())
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    setFocusPolicy(Qt::NoFocus);
    // Compositors that place our panels by rule tell them apart by title.
    setWindowTitle(title);
    resize(initialSize);
    // The X window exists from here on, so its hints are in place before
    // the window manager first sees it mapped.
    winId();
    desktop.preparePanel(*this);
}

void FloatingPanel::orderFront(const QRect &geometry)
{
    showAt(geometry);
}

void FloatingPanel::orderFront()
{
    showAt(std::nullopt);
}

void FloatingPanel::showAt(const std::optional<QRect> &geometry)
{
    // Where the compositor places the window only after it maps, the
    // content waits for its place: the first frames are clear.
    const bool moving = isVisible();
    if (m_content && !moving)
        m_content->hide();
    m_desktop.showPanel(*this, geometry, [content = QPointer<QWidget>(m_content)] {
        if (content)
            content->show();
    });
}

void FloatingPanel::orderOut()
{
    m_desktop.hidePanel(*this);
}

void FloatingPanel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void FloatingPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void FloatingPanel::setContent(QWidget *content)
{
    m_content = content;
    content->setGeometry(rect());
}

void FloatingPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    if (!m_translucent)
        setMask(QRegion(maskShape().toFillPolygon().toPolygon()));
}

VexloWindow::VexloWindow(const DesktopWindows &desktop, VexloState &state, FaviconLoader &favicons)
    : FloatingPanel(desktop, QStringLiteral("Vexlo switcher"), QSize(800, 128))
    , m_view(new VexloView(state, favicons, !translucent(), this))
{
    setContent(m_view);
}

void VexloWindow::prepareAt(const QRect &geometry)
{
    setGeometry(geometry);
    // A hidden window hears of its new size only when shown; the view is
    // told now, for the cards that fit.
    m_view->setGeometry(QRect(QPoint(), geometry.size()));
    m_view->prepareCards();
}

QPainterPath VexloWindow::maskShape() const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 20, 20);
    return path;
}

ToastWindow::ToastWindow(const DesktopWindows &desktop, ToastManager &toast)
    : FloatingPanel(desktop, QStringLiteral("Vexlo toast"), QSize(290, 54))
    , m_view(new ToastView(toast, !translucent(), this))
{
    setContent(m_view);
}

QPainterPath ToastWindow::maskShape() const
{
    QPainterPath path;
    path.addRoundedRect(m_view->pillRect(), 12, 12);
    return path;
}

} // namespace vexlo
