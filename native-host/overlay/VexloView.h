// SPDX-License-Identifier: MIT
#pragma once

#include "TabCardView.h"

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

namespace vexlo {

class FaviconLoader;
class VexloState;

// The switcher's strip of cards on its dark rounded background. It follows
// the model: cards by position, the selected one framed white, scrolled so
// a newly selected card sits in the middle. Empty while hidden.
class VexloView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double padding = 16;
    static constexpr double cardWidth = 220;
    static constexpr double cardSpacing = 12;

    VexloView(VexloState &state, FaviconLoader &favicons, bool opaqueBackground, QWidget *parent = nullptr);

    double scrollOffset() const { return m_offset; }
    // Readies the cards on screen when the strip first shows (it starts at
    // its leading edge) while it is still hidden: their pictures scaled and
    // titles cut, so that the first paint only draws.
    void prepareCards();
    // Called by the end of each paint; benchmarks time a showing with it.
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double contentWidth() const;
    double maxOffset() const;
    void setOffset(double offset);
    void scrollToCentre(qint64 index);

    VexloState &m_state;
    FaviconLoader &m_favicons;
    bool m_opaqueBackground;
    std::vector<TabCardView> m_cards;
    bool m_shown = false;
    qint64 m_selected = 0;
    double m_offset = 0;
    QVariantAnimation m_scroll;
};

} // namespace vexlo
