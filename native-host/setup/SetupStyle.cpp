// SPDX-License-Identifier: MIT
#include "SetupStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <cmath>

namespace vexlo {

namespace setupstyle {

// Supplies the setup window's fonts, text shades, button styles and the few widgets that paint
// themselves. The quieter shades are the palette's text colour at lower alpha, made by withAlpha.
// The button helpers write colours into a style sheet as fixed text, while Line, Card and Symbol
// work theirs out at each paint and so can follow a change of theme. Widgets the helpers return
// have no parent until a layout gives them one.
QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Multiplies the alpha instead of replacing it, so shades can be stacked: an opaque colour taken
// at 0.55 and then at 0.06 ends at 0.033.
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(colour.alphaF() * alpha);
    return colour;
}

QColor primary(const QPalette &palette) { return palette.color(QPalette::WindowText); }
QColor secondary(const QPalette &palette) { return withAlpha(primary(palette), 0.55); }
QColor tertiary(const QPalette &palette) { return withAlpha(primary(palette), 0.3); }
QColor separator(const QPalette &palette) { return withAlpha(primary(palette), 0.15); }
QColor accent(const QPalette &palette) { return palette.color(QPalette::Highlight); }
QColor green() { return QColor(0x28, 0xA7, 0x45); }
QColor orange() { return QColor(0xF0, 0x8C, 0x00); }
QColor red() { return QColor(0xE0, 0x3A, 0x30); }

// Labels draw with WindowText and buttons with ButtonText; setting both lets one call serve
// either. A role set here stays as it is when the application palette changes.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QLabel *label(const QString &text, int pixelSize, QFont::Weight weight)
{
    auto *l = new QLabel;
    // Names from the browser list and the settings file are shown here:
    // characters, never markup (a label decides how to read its text when
    // it gets it, so the format comes first).
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(pixelSize, weight));
    return l;
}

// Each arg call fills the lowest numbers still open, so the calls must keep the order of the
// placeholders: Small puts 4, 2 and 8 into %3, %4 and %5. HexArgb keeps the alpha in the text;
// without it the disabled background, the text colour at 0.1, would come out solid.
void makeProminent(QPushButton *button, ButtonSize size)
{
    const QPalette palette = QApplication::palette();
    const bool small = size == ButtonSize::Small;
    button->setFont(font(small ? 11 : 13, QFont::Medium));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                         " padding: %4px %5px; }"
                                         "QPushButton:pressed { background: %6; }"
                                         "QPushButton:disabled { background: %7; color: %8; }")
                              .arg(accent(palette).name(QColor::HexArgb),
                                   palette.color(QPalette::HighlightedText).name(QColor::HexArgb))
                              .arg(small ? 4 : 6)
                              .arg(small ? 2 : 4)
                              .arg(small ? 8 : 14)
                              .arg(accent(palette).darker(120).name(QColor::HexArgb),
                                   withAlpha(primary(palette), 0.1).name(QColor::HexArgb),
                                   tertiary(palette).name(QColor::HexArgb)));
}

void makePlain(QPushButton *button, int pixelSize, const QColor &colour)
{
    button->setFont(font(pixelSize));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0; text-align: left; }")
                              .arg(colour.name(QColor::HexArgb)));
}

namespace {

class Line final : public QWidget {
public:
    Line() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), separator(palette()));
    }
};

} // namespace

// The holder is there for its margins: they shorten the line inside it, whatever margins the
// caller's own layout has.
QWidget *divider(int leadingInset, int trailingInset)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(leadingInset, 0, trailingInset, 0);
    layout->addWidget(new Line);
    return holder;
}

} // namespace setupstyle

Card::Card(qreal radius, std::function<QColor(const QPalette &)> fill, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(std::move(fill))
{
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill(palette()));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

Symbol::Symbol(Kind kind, int pixelSize, std::function<QColor(const QPalette &)> colour, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_colour(std::move(colour))
{
    // Strokes are centred on the outline and spill over it by half their width; the two extra
    // pixels catch that. A symbol of 12 makes a widget of 14, and paintEvent takes the 2 off
    // again.
    setFixedSize(pixelSize + 2, pixelSize + 2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Symbol::setRotation(qreal degrees)
{
    m_rotation = degrees;
    update();
}

void Symbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_colour(palette());
    const qreal side = std::min(width(), height()) - 2;
    // With the origin in the middle, the shapes below use coordinates from -r to r and turn on the
    // spot; rotating before this move would swing them around the corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_rotation);
    const qreal r = side / 2.0;
    // At 12 pixels the line is 1.2 wide, at 20 it is 2; the lower bound keeps small symbols from
    // fading.
    QPen pen(colour, std::max<qreal>(1.2, side / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (m_kind) {
    case Kind::Globe:
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(0, 0), r, r);
        painter.drawEllipse(QPointF(0, 0), r * 0.45, r);
        painter.drawLine(QPointF(-r, 0), QPointF(r, 0));
        painter.drawLine(QPointF(0, -r), QPointF(0, r));
        painter.drawLine(QPointF(-r * 0.85, -r * 0.5), QPointF(r * 0.85, -r * 0.5));
        painter.drawLine(QPointF(-r * 0.85, r * 0.5), QPointF(r * 0.85, r * 0.5));
        break;
    case Kind::Chevron:
        pen.setWidthF(std::max<qreal>(1.6, side / 7.0));
        painter.setPen(pen);
        // Points right at rotation 0; 90 degrees turn it to point down.
        painter.drawPolyline(QPolygonF({QPointF(-r * 0.3, -r * 0.7), QPointF(r * 0.35, 0), QPointF(-r * 0.3, r * 0.7)}));
        break;
    case Kind::Warning: {
        QPainterPath triangle;
        triangle.moveTo(0, -r);
        triangle.lineTo(r, r * 0.85);
        triangle.lineTo(-r, r * 0.85);
        triangle.closeSubpath();
        painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(colour);
        painter.drawPath(triangle);
        painter.setPen(QPen(Qt::white, std::max<qreal>(1.2, side / 9.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -r * 0.35), QPointF(0, r * 0.25));
        // A point drawn with a round cap is a dot as wide as the pen, here the foot of the
        // exclamation mark.
        painter.drawPoint(QPointF(0, r * 0.58));
        break;
    }
    case Kind::CloseCircle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(0, 0), r, r);
        // The window's background colour makes the cross look cut out of the disc.
        painter.setPen(QPen(palette().color(QPalette::Window), std::max<qreal>(1.4, side / 9.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(-r * 0.38, -r * 0.38), QPointF(r * 0.38, r * 0.38));
        painter.drawLine(QPointF(-r * 0.38, r * 0.38), QPointF(r * 0.38, -r * 0.38));
        break;
    }
}

} // namespace vexlo
