// SPDX-License-Identifier: MIT
#include "PanelsToPlace.h"

#include <QWidget>

#include <utility>

namespace vexlo {

// Keeps each panel's wanted geometry and callback under its window title until the compositor's
// window for it is known, then moves that window and reports it placed. A first show() leaves the
// panel waiting, mapped() supplies the window, and place() finishes the job; a panel already
// mapped goes straight to place(). A window of 0 means not mapped yet, and hide() returns to that,
// so the next show waits again.
void PanelsToPlace::show(QWidget &widget, const std::optional<QRect> &geometry, std::function<void()> placed,
                         bool announced)
{
    Panel &panel = m_panels[widget.windowTitle()];
    panel.widget = &widget;
    panel.geometry = geometry;
    panel.placed = std::move(placed);
    if (geometry)
        widget.resize(geometry->size());
    if (widget.isVisible() && panel.window) {
        place(panel);
        return;
    }
    panel.window = 0;
    widget.show();
    if (!announced) {
        if (auto done = std::exchange(panel.placed, nullptr))
            done();
    }
}

void PanelsToPlace::hide(QWidget &widget)
{
    const auto found = m_panels.find(widget.windowTitle());
    if (found != m_panels.end()) {
        found->window = 0;
        found->placed = nullptr;
    }
    widget.hide();
}

bool PanelsToPlace::waiting() const
{
    for (const Panel &panel : m_panels) {
        if (panel.widget && panel.widget->isVisible() && !panel.window)
            return true;
    }
    return false;
}

bool PanelsToPlace::mapped(quint64 window, const QString &title)
{
    Panel *match = nullptr;
    for (Panel &panel : m_panels) {
        if (!panel.widget || !panel.widget->isVisible() || panel.window)
            continue;
        if (title == panel.widget->windowTitle()) {
            match = &panel;
            break;
        }
        // An empty title settles for the first waiting panel the hash yields; an unknown title
        // matches none.
        if (title.isEmpty() && !match)
            match = &panel;
    }
    if (!match)
        return false;
    match->window = window;
    place(*match);
    return true;
}

void PanelsToPlace::place(Panel &panel)
{
    if (panel.geometry)
        m_move(panel.window, *panel.geometry);
    // Emptied before the call, so the callback runs once even when it shows or hides panels
    // itself.
    if (auto done = std::exchange(panel.placed, nullptr))
        done();
}

} // namespace vexlo
