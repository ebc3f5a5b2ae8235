// SPDX-License-Identifier: MIT
#include "ToastView.h"

#include "ToastManager.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace vexlo {

namespace {

// Paints the toast as a rounded pill and animates its way out. Texts and visibility are read from
// the model at each paint, while the fade is kept here as a progress value, set by the animation
// or directly by the isAnimatingOut subscription. Model changes and animation steps both request a
// repaint. pillRect() supplies the geometry from which background, check mark and texts are laid
// out.
constexpr double kHorizontalPadding = 14;
constexpr double kVerticalPadding = 10;
constexpr double kCheckSize = 18;

// Sizing in pixels rather than points keeps the text in proportion to the paddings, which are
// fixed lengths too.
QFont sizedFont(const QFont &base, int pixels, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

void paintCheckMark(QPainter &painter, const QRectF &square)
{
    // Pen, brush and render hint are restored at the end, so the caller can go on painting with
    // its own settings.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.3f, 0.85f, 0.4f));
    painter.drawEllipse(square);
    const double s = square.width();
    QPainterPath tick;
    // The points are fractions of the width, so the tick scales with the square. For a side of 18
    // they are (5.04, 9.36), (7.92, 12.24) and (13.14, 6.48), with a pen 1.98 wide.
    tick.moveTo(square.left() + s * 0.28, square.top() + s * 0.52);
    tick.lineTo(square.left() + s * 0.44, square.top() + s * 0.68);
    tick.lineTo(square.left() + s * 0.73, square.top() + s * 0.36);
    painter.setPen(QPen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
    painter.restore();
}

ToastView::ToastView(ToastManager &toast, bool opaqueBackground, QWidget *parent)
    : QWidget(parent)
    , m_toast(toast)
    , m_opaqueBackground(opaqueBackground)
{
    // Shorter than ToastManager::kRemovalDelay (0.3 s), which leaves the fade time to finish
    // before the model hides the toast.
    m_fade.setDuration(250);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
    toast.observeIsAnimatingOut(this, [this](bool out) {
        const double target = out ? 1 : 0;
        m_fade.stop();
        // isVisible() is the widget's own here, not the model's: a view that is off screen takes
        // the target value without animating.
        if (!out || !isVisible()) {
            // Showing again undoes the fade at once.
            m_progress = target;
            update();
            return;
        }
        // Starting from the current progress matters because an unchanged true is published too:
        // at 0.6 the fade goes on from there instead of jumping back to 0.
        m_fade.setStartValue(m_progress);
        m_fade.setEndValue(target);
        m_fade.start();
    });
    // The signal comes before the new value is stored, but update() only schedules a paint, which
    // then reads the stored value.
    connect(&toast, &ToastManager::objectWillChange, this, qOverload<>(&QWidget::update));
}

QRectF ToastView::pillRect() const
{
    const double width = toastWidth + 2 * kHorizontalPadding;
    const QFontMetricsF message(sizedFont(font(), 13, QFont::DemiBold));
    const QFontMetricsF detail(sizedFont(font(), 10, QFont::Normal));
    // The content is as high as the check mark or the two text lines with their gap of 2,
    // whichever is more. With line heights of 16 and 12 that is 30, so the pill is 50 high, or
    // less if the view itself is lower.
    const double content = std::max(kCheckSize, message.height() + 2 + detail.height());
    const double height = std::min(double(this->height()), content + 2 * kVerticalPadding);
    return QRectF((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ToastView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_opaqueBackground) {
        // Source mode overwrites the alpha as well; blending a transparent colour over the old
        // frame would change nothing. This comes before the visibility check so that a hidden
        // toast leaves an empty surface.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!m_toast.isVisible())
        return;

    const QRectF pill = pillRect();
    const double scale = 1 - 0.05 * m_progress;
    // Moving the origin to the pill's centre and back makes it shrink in place rather than towards
    // the view's corner. At progress 1 the scale is 0.95, so a width of 288 ends at 273.6.
    painter.translate(pill.center());
    painter.scale(scale, scale);
    painter.translate(-pill.center());
    // Without a compositor nothing behind the window shows through, so the
    // pill only shrinks.
    if (!m_opaqueBackground)
        painter.setOpacity(1 - m_progress);

    QPainterPath shape;
    shape.addRoundedRect(pill, 12, 12);
    painter.fillPath(shape, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
    painter.setPen(QPen(QColor(255, 255, 255, 46), 0.5));
    painter.drawPath(shape);

    const QRectF content = pill.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    paintCheckMark(painter, QRectF(content.left(), content.center().y() - kCheckSize / 2, kCheckSize, kCheckSize));

    const QFont messageFont = sizedFont(font(), 13, QFont::DemiBold);
    const QFont detailFont = sizedFont(font(), 10, QFont::Normal);
    const QFontMetricsF messageMetrics(messageFont);
    const QFontMetricsF detailMetrics(detailFont);
    const double left = content.left() + kCheckSize + 10;
    const double columnHeight = messageMetrics.height() + 2 + detailMetrics.height();
    const double top = content.center().y() - columnHeight / 2;
    // Of the 260 inside the padding, the check mark takes 18 and the gap 10, which leaves 232 for
    // both texts before they are elided.
    const double textWidth = content.right() - left;
    painter.setPen(Qt::white);
    painter.setFont(messageFont);
    painter.drawText(QRectF(left, top, textWidth, messageMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     messageMetrics.elidedText(m_toast.message(), Qt::ElideRight, textWidth));
    painter.setPen(QColor(255, 255, 255, 153));
    painter.setFont(detailFont);
    QString detail = m_toast.detail();
    // A line break would start a second line in a rectangle that is only one line high.
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter.drawText(QRectF(left, top + messageMetrics.height() + 2, textWidth, detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(detail, Qt::ElideMiddle, textWidth));
}

} // namespace vexlo
