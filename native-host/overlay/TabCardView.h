// SPDX-License-Identifier: MIT
#pragma once

#include "TabInfo.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>

class QPainter;
class QWidget;

namespace vexlo {

class FaviconLoader;

// A favicon of `size` drawn into a square, or the white globe until the
// image is there. The fetch starts the first time the view is painted.
class AsyncFaviconView {
public:
    AsyncFaviconView(QString url, double size) : m_url(std::move(url)), m_size(size) {}
    double size() const { return m_size; }
    // `host` is repainted when the image arrives.
    void paint(QPainter &painter, const QPointF &topLeft, FaviconLoader &loader, QWidget *host);

private:
    QString m_url;
    double m_size;
    std::optional<QImage> m_image;
    bool m_requested = false;
};

// The white globe that stands for a page without an icon.
void paintGlobe(QPainter &painter, const QRectF &square);

// One tab of the strip: its thumbnail (or a grey placeholder with the
// favicon) under a title bar, clipped to a rounded rectangle with a border
// that is thick on the selected card. The thumbnail is decoded and scaled
// the first time the card is painted, and never for a card that is not; the
// card keeps the scaled image only.
class TabCardView {
public:
    static constexpr double cornerRadius = 10;
    static constexpr double cardWidth = 220;
    static constexpr double cardHeight = 146;
    static constexpr double titleIconSize = 12;
    // The title's room: the card less the icon and the margins around both.
    static constexpr double titleWidth = cardWidth - 6 - titleIconSize - 5 - 6;

    explicit TabCardView(TabInfo tab);
    // Whether the card stands for this very tab, picture included.
    bool shows(const TabInfo &tab) const;
    void paint(QPainter &painter, const QPointF &topLeft, bool isSelected, FaviconLoader &loader, QWidget *host);
    // Does ahead what the first paint would: scales the thumbnail for a
    // device of this pixel ratio and cuts the title for this font.
    void prepare(qreal devicePixelRatio, const QFont &font);
    // Lets go of the pixels painting made, the tab's decoded thumbnail among
    // them; the next paint decodes and scales again.
    void releaseImages();

private:
    static QFont titleFont(QFont font);
    void scaleThumbnail(qreal devicePixelRatio);
    const QString &elidedTitle(const QFont &font, double width);
    void paintThumbnailOrPlaceholder(QPainter &painter, const QRectF &card, FaviconLoader &loader, QWidget *host);
    void paintTitleBar(QPainter &painter, const QRectF &card, FaviconLoader &loader, QWidget *host);

    TabInfo m_tab;
    bool m_thumbnailTried = false;
    QImage m_thumbnail;  // scaled to fill the card, in device pixels
    QString m_elidedTitle;
    std::optional<std::pair<double, QFont>> m_elidedFor;  // the room and font m_elidedTitle was cut for
    AsyncFaviconView m_placeholderIcon;
    AsyncFaviconView m_titleIcon;
};

} // namespace vexlo
