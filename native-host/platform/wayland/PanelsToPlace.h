// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace vexlo {

// Our panels under a compositor that places a window only after it maps and
// announces it (sway, Hyprland): a panel shown waits for its window to be
// announced, then is moved where it is to stand, and only then counts as
// placed, so that nothing shows at the wrong place first. Main thread only.
class PanelsToPlace {
public:
    // Moves the compositor's window `window` to `geometry`.
    using Move = std::function<void(quint64 window, const QRect &geometry)>;
    explicit PanelsToPlace(Move move) : m_move(std::move(move)) {}

    // Shows the panel, or moves it when it shows already. Where the
    // compositor will not announce its window (`announced` false: its
    // events are not to be had), it shows wherever it is put and counts as
    // placed at once rather than never.
    void show(QWidget &widget, const std::optional<QRect> &geometry, std::function<void()> placed, bool announced);
    void hide(QWidget &widget);
    // Whether a shown panel still waits for its window.
    bool waiting() const;
    // A window of ours mapped or got its title: the panel of that title, or
    // one that waits while the title has not reached the compositor yet, is
    // that window and goes to its place. False: no panel waited for it.
    bool mapped(quint64 window, const QString &title);

private:
    struct Panel {
        QPointer<QWidget> widget;
        quint64 window = 0;            // the compositor's, once mapped
        std::optional<QRect> geometry; // where it is to stand
        std::function<void()> placed;
    };
    void place(Panel &panel);

    Move m_move;
    QHash<QString, Panel> m_panels; // by window title
};

} // namespace vexlo
