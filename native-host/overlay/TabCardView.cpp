// SPDX-License-Identifier: MIT
#include "TabCardView.h"

#include "FaviconLoader.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

namespace vexlo {

// Draws a tab's card and keeps what is costly to make between paints: the scaled thumbnail, the
// cut title and the favicons. Preparing a card and painting it fill the same caches through
// scaleThumbnail and elidedTitle, so preparing is optional and painting does whatever is still
// missing. Favicons come later: a view asks the loader once, draws the globe meanwhile, and picks
// the image up in a repaint of the host.
void paintGlobe(QPainter &painter, const QRectF &square)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double pen = std::max(1.0, square.width() / 14);
    // A pen straddles its path, so the circle is drawn half a pen inside the square to keep the
    // stroke within it.
    const QRectF globe = square.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    painter.setPen(QPen(QColor(255, 255, 255, 179), pen));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(globe);
    // A meridian and the equator, then two parallels.
    painter.drawEllipse(QRectF(globe.center().x() - globe.width() * 0.22, globe.top(), globe.width() * 0.44,
                               globe.height()));
    painter.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
    // A quarter of the height from the centre, a circle's half chord is about 0.433 of its
    // diameter, so these lines end at the rim.
    const double dx = globe.width() * 0.43;
    for (double dy : {-globe.height() * 0.25, globe.height() * 0.25}) {
        painter.drawLine(QPointF(globe.center().x() - dx, globe.center().y() + dy),
                         QPointF(globe.center().x() + dx, globe.center().y() + dy));
    }
    painter.restore();
}

void AsyncFaviconView::paint(QPainter &painter, const QPointF &topLeft, FaviconLoader &loader, QWidget *host)
{
    const QRectF square(topLeft, QSizeF(m_size, m_size));
    // The loader is asked on each paint until it has an answer; from then on the view uses its own
    // copy.
    if (!m_image)
        m_image = loader.image(m_url);
    // The flag is never cleared, so repaints while the fetch runs, or after it brought nothing, do
    // not request again.
    if (!m_image && !m_requested) {
        m_requested = true;
        loader.request(m_url, host, [host] { host->update(); });
    }
    // A null image counts as an answer: the globe stays and the loader is not asked again.
    if (!m_image || m_image->isNull()) {
        paintGlobe(painter, square);
        return;
    }
    // The icon keeps its proportions: 32 by 16 in a square of 12 becomes 12 by 6, centred with 3
    // free above and below.
    QSizeF fitted = QSizeF(m_image->size()).scaled(square.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(square.center());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *m_image);
    painter.restore();
}

// m_tab is declared before the icons and so is filled first; they must read the URL from it, as
// `tab` has been moved from by then.
TabCardView::TabCardView(TabInfo tab)
    : m_tab(std::move(tab))
    , m_placeholderIcon(m_tab.favIconUrl, 36)
    , m_titleIcon(m_tab.favIconUrl, titleIconSize)
{
}

bool TabCardView::shows(const TabInfo &tab) const
{
    // Thumbnails are compared by identity, not by pixels: equal pictures held by separately made
    // thumbnails count as different.
    return m_tab.id == tab.id && m_tab.title == tab.title && m_tab.url == tab.url && m_tab.favIconUrl == tab.favIconUrl
        && m_tab.thumbnail.sharesData(tab.thumbnail);
}

void TabCardView::prepare(qreal devicePixelRatio, const QFont &font)
{
    scaleThumbnail(devicePixelRatio);
    // Called only to fill the cache. titleWidth, 191, must equal the text width paintTitleBar
    // works out, or the first paint cuts the title again.
    elidedTitle(titleFont(font), titleWidth);
}

void TabCardView::paint(QPainter &painter, const QPointF &topLeft, bool isSelected, FaviconLoader &loader,
                        QWidget *host)
{
    const QRectF card(topLeft, QSizeF(cardWidth, cardHeight));
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting keeps any clip the caller has set; the restore below lifts the rounded one
    // before the border is drawn.
    painter.setClipPath(shape, Qt::IntersectClip);
    paintThumbnailOrPlaceholder(painter, card, loader, host);
    paintTitleBar(painter, card, loader, host);
    painter.restore();

    // The border lies inside the card, so its full width shows.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = isSelected ? 3 : 1;
    painter.setPen(QPen(isSelected ? QColor(Qt::white) : QColor(255, 255, 255, 38), width));
    painter.setBrush(Qt::NoBrush);
    // For the selected card the inset is 1.5 and the radius 8.5, which puts the stroke's outer
    // edge on the card's own outline.
    const QRectF inner = card.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.drawRoundedRect(inner, cornerRadius - width / 2, cornerRadius - width / 2);
    painter.restore();
}

void TabCardView::releaseImages()
{
    m_tab.thumbnail.releaseImage();
    m_thumbnail = QImage();
    // Without this reset scaleThumbnail would take the empty image for a failed attempt and show
    // the placeholder from then on.
    m_thumbnailTried = false;
}

void TabCardView::scaleThumbnail(qreal ratio)
{
    // A thumbnail that gave no image is not tried again; one that did is scaled anew when the
    // pixel ratio changes.
    if (m_thumbnailTried && (m_thumbnail.isNull() || m_thumbnail.devicePixelRatio() == ratio))
        return;
    m_thumbnailTried = true;
    m_thumbnail = QImage();
    if (const std::optional<QImage> image = m_tab.thumbnail.image(); image && !image->isNull()) {
        const QSize target = (QSizeF(cardWidth, cardHeight) * ratio).toSize();
        // Scaled to cover the card, then cropped evenly: at ratio 1 a 600 by 300 image becomes 292
        // by 146 and loses 36 on each side.
        const QImage filled = image->scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_thumbnail = filled.copy((filled.width() - target.width()) / 2, (filled.height() - target.height()) / 2,
                                  target.width(), target.height());
        // Makes the image draw at the card's logical size, and is the value the check at the top
        // compares.
        m_thumbnail.setDevicePixelRatio(ratio);
    }
    // The card keeps only what it draws; the decoded image would stay
    // with the tab for every card painted in the showing.
    m_tab.thumbnail.releaseImage();
}

void TabCardView::paintThumbnailOrPlaceholder(QPainter &painter, const QRectF &card, FaviconLoader &loader,
                                              QWidget *host)
{
    // The ratio comes from the device being painted on, so a move to a screen of another density
    // rescales the picture.
    scaleThumbnail(painter.device()->devicePixelRatioF());
    if (!m_thumbnail.isNull()) {
        painter.drawImage(card.topLeft(), m_thumbnail);
        return;
    }
    QLinearGradient grey(card.topLeft(), card.bottomRight());
    grey.setColorAt(0, QColor(128, 128, 128, 153));
    grey.setColorAt(1, QColor(128, 128, 128, 102));
    painter.fillRect(card, grey);
    const double size = m_placeholderIcon.size();
    m_placeholderIcon.paint(painter, card.center() - QPointF(size / 2, size / 2), loader, host);
}

// Shared by prepare and paintTitleBar, so that both reach elidedTitle with the same font when
// given the same base font.
QFont TabCardView::titleFont(QFont font)
{
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

const QString &TabCardView::elidedTitle(const QFont &font, double width)
{
    // Laying the title out is the dear part of a card: once per card, again
    // only if its room or font changes.
    if (m_elidedFor != std::pair(width, font)) {
        // A line break would split the title over two lines in a row that has room for one.
        QString title = m_tab.title;
        title.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_elidedTitle = QFontMetricsF(font).elidedText(title, Qt::ElideRight, width);
        m_elidedFor = std::pair(width, font);
    }
    return m_elidedTitle;
}

// Leaves its font and pen set on the painter; the save and restore around the call in paint undo
// them.
void TabCardView::paintTitleBar(QPainter &painter, const QRectF &card, FaviconLoader &loader, QWidget *host)
{
    const QFont font = titleFont(painter.font());
    const QFontMetricsF metrics(font);
    const double iconSize = m_titleIcon.size();
    // The row is as tall as the taller of icon and text, and each is centred in it.
    const double rowHeight = std::max(iconSize, metrics.height());
    const QRectF bar(card.left(), card.top(), card.width(), 5 + rowHeight + 10);

    QLinearGradient shade(bar.topLeft(), bar.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 204));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(bar, shade);

    const double rowTop = bar.top() + 5;
    m_titleIcon.paint(painter, QPointF(bar.left() + 6, rowTop + (rowHeight - iconSize) / 2), loader, host);
    const double textLeft = bar.left() + 6 + iconSize + 5;
    const QRectF textRect(textLeft, rowTop, bar.right() - 6 - textLeft, rowHeight);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elidedTitle(font, textRect.width()));
}

} // namespace vexlo
