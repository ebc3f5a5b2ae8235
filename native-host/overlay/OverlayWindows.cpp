// SPDX-License-Identifier: MIT
#include "OverlayWindows.h"

#include "ToastView.h"
#include "VexloView.h"
#include "platform/DesktopWindows.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>

namespace vexlo {

FloatingPanel::FloatingPanel(const DesktopWindows &desktop, QSize initialSize)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_translucent(desktop.compositing())
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Vexlo"));
    resize(initialSize);
    // The X window exists from here on, so its hints are in place before
    // the window manager first sees it mapped.
    winId();
    desktop.preparePanel(*this);
}

void FloatingPanel::orderFront(const QRect &geometry)
{
    setGeometry(geometry);
    orderFront();
}

void FloatingPanel::orderFront()
{
    show();
    raise();
}

void FloatingPanel::orderOut()
{
    hide();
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
    : FloatingPanel(desktop, QSize(800, 128))
    , m_view(new VexloView(state, favicons, !translucent(), this))
{
    setContent(m_view);
}

QPainterPath VexloWindow::maskShape() const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 20, 20);
    return path;
}

ToastWindow::ToastWindow(const DesktopWindows &desktop, ToastManager &toast)
    : FloatingPanel(desktop, QSize(290, 54))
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
