// SPDX-License-Identifier: MIT
#include "VexloView.h"

#include "FaviconLoader.h"
#include "VexloState.h"

#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>

namespace vexlo {

namespace {
// Draws the switcher as a horizontally scrolled row of cards and keeps it in step with the model.
// Three subscriptions feed it: tabs rebuild the cards, the selection moves the highlight and may
// start a scroll, and visibility turning false drops the cards and returns to the leading edge.
// Wheel, animation and resizing move the row through setOffset(), which holds it within the
// content. Painting and prepareCards() place cards by the same width and spacing, so they agree on
// which ones are on screen.
constexpr double kStripRadius = 20;
}

VexloView::VexloView(VexloState &state, FaviconLoader &favicons, bool opaqueBackground, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_favicons(favicons)
    , m_opaqueBackground(opaqueBackground)
{
    // Tells Qt that paintEvent() covers every pixel, so it need not erase the background first.
    // That holds only in opaque mode, where the whole rectangle is filled.
    setAttribute(Qt::WA_OpaquePaintEvent, opaqueBackground);
    m_scroll.setDuration(100);
    m_scroll.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setOffset(v.toDouble()); });

    state.observeTabs(this, [this](const QList<TabInfo> &tabs) {
        // A card that shows the same tab as before keeps what it prepared
        // or painted: a list republished with more thumbnails only builds
        // the cards that got one.
        std::vector<TabCardView> cards;
        cards.reserve(size_t(tabs.size()));
        for (qsizetype i = 0; i < tabs.size(); ++i) {
            // Cards are compared by position, so a tab inserted at the front shifts the rest and
            // they are built anew. Moving out of m_cards is fine because the whole vector is
            // replaced below.
            if (size_t(i) < m_cards.size() && m_cards[size_t(i)].shows(tabs.at(i)))
                cards.push_back(std::move(m_cards[size_t(i)]));
            else
                cards.emplace_back(tabs.at(i));
        }
        m_cards = std::move(cards);
        // Must follow the assignment, since maxOffset() counts m_cards; a shorter list can pull
        // the offset back.
        setOffset(std::min(m_offset, maxOffset()));
    });
    state.observeSelectedIndex(this, [this](qint64 index) {
        const bool changed = index != m_selected;
        m_selected = index;
        // showSwitcher() publishes the index before visibility, so a strip that was hidden opens
        // at its leading edge, as prepareCards() assumes. A republished index does not restart the
        // scroll.
        if (changed && m_shown && isVisible())
            scrollToCentre(index);
    });
    state.observeIsVisible(this, [this](bool visible) {
        if (!visible) {
            // The cards and their decoded images go with the showing; the
            // model keeps its tabs, whose thumbnails decode again when shown.
            for (TabCardView &card : m_cards)
                card.releaseImages();
            m_cards.clear();
            // clear() alone would keep the vector's capacity allocated.
            m_cards.shrink_to_fit();
            // A scroll left running could carry the next showing away from its leading edge.
            m_scroll.stop();
            m_offset = 0;
            // An icon that failed in this showing is tried again in the next.
            m_favicons.forgetFailures();
        }
        m_shown = visible;
    });
    // Paint requests are merged, so the several assignments of one command normally lead to a
    // single paint.
    connect(&state, &VexloState::objectWillChange, this, qOverload<>(&QWidget::update));
}

double VexloView::contentWidth() const
{
    const double n = double(m_cards.size());
    // Five cards give 5 * 220 + 4 * 12 + 2 * 16 = 1180, so a view 1000 wide can scroll by 180. The
    // max() keeps an empty list from counting a negative gap.
    return n * cardWidth + std::max(0.0, n - 1) * cardSpacing + 2 * padding;
}

double VexloView::maxOffset() const
{
    return std::max(0.0, contentWidth() - width());
}

void VexloView::setOffset(double offset)
{
    offset = std::clamp(offset, 0.0, maxOffset());
    if (offset == m_offset)
        return;
    m_offset = offset;
    update();
}

void VexloView::scrollToCentre(qint64 index)
{
    if (index < 0 || index >= qint64(m_cards.size()))
        return;
    // With five cards in a view 1000 wide, card 2 has its centre at 590 and scrolls to 90; card 3
    // has it at 822, which would ask for 322 and is held at 180.
    const double centre = padding + double(index) * (cardWidth + cardSpacing) + cardWidth / 2;
    const double target = std::clamp(centre - width() / 2.0, 0.0, maxOffset());
    m_scroll.stop();
    // Starting from the current offset lets a new selection redirect a running scroll without a
    // jump.
    m_scroll.setStartValue(m_offset);
    m_scroll.setEndValue(target);
    m_scroll.start();
}

void VexloView::resizeEvent(QResizeEvent *)
{
    // Looks like a no-op but clamps again: with five cards, widening the view from 1000 to 1100
    // lowers the largest offset from 180 to 80.
    setOffset(m_offset);
}

void VexloView::wheelEvent(QWheelEvent *event)
{
    // Pixel deltas are used when the device reports them. Otherwise an ordinary wheel notch of 120
    // moves the strip by 30, and a vertical wheel works because y is used when x is 0.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    setOffset(m_offset - (delta.x() != 0 ? delta.x() : delta.y()));
}

void VexloView::prepareCards()
{
    const qreal ratio = devicePixelRatioF();
    for (size_t i = 0; i < m_cards.size(); ++i) {
        // Positions assume offset 0. In a view 1000 wide the fifth card starts at 944 and is
        // prepared, the sixth would start at 1176 and ends the loop.
        if (padding + double(i) * (cardWidth + cardSpacing) >= width())
            break;
        m_cards[i].prepare(ratio, font());
    }
}

void VexloView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath shape;
    shape.addRoundedRect(area, kStripRadius, kStripRadius);
    if (m_opaqueBackground) {
        // Without a compositor the window's mask cuts the rounded corners.
        painter.fillRect(area, QColor(38, 38, 38));
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    if (m_shown && !m_cards.empty()) {
        if (!m_opaqueBackground)
            painter.fillPath(shape, QColor(30, 30, 30, 200));
        painter.save();
        painter.setClipPath(shape);
        const double top = (height() - TabCardView::cardHeight) / 2;
        // Skips the cards scrolled out on the left: at offset 300, 284 / 232 truncates to 1. The
        // max() guards against a negative index.
        const qint64 first = std::max<qint64>(0, qint64((m_offset - padding) / (cardWidth + cardSpacing)));
        for (qint64 i = first; i < qint64(m_cards.size()); ++i) {
            const double left = padding + double(i) * (cardWidth + cardSpacing) - m_offset;
            if (left >= width())
                break;
            // The first index can name a card that has just left: at offset 240 it is 0, whose
            // right edge lies at -4.
            if (left + cardWidth <= 0)
                continue;
            m_cards[size_t(i)].paint(painter, QPointF(left, top), i == m_selected, m_favicons, this);
        }
        // Lifts the clip before the border is drawn, so the outline is not cut along its own path.
        painter.restore();
        painter.setPen(QPen(QColor(255, 255, 255, 26), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    // Ended explicitly so that the callback runs after the painter has finished with the widget.
    painter.end();
    if (painted)
        painted();
}

} // namespace vexlo
