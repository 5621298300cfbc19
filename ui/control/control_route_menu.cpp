// The route button's menu of the control window.
#include "ui/control/control_window.h"

#include "ui/components/context_menu.h"
#include "ui/components/window_coordinates.h"
#include "ui/control/automatic_entry.h"
#include "ui/control/route_button.h"

#include <QAction>
#include <QComboBox>
#include <QPointer>

namespace orvane::ui {

QString ControlWindow::automatic_entry_label() const
{
    std::vector<core::RouteNode> selectable;
    for (const core::RouteNode& route : device_.nodes) {
        if (is_selectable_route(route))
            selectable.push_back(route);
    }
    return automatic_entry_text(surface_->current_endpoint(), selectable);
}

QPoint ControlWindow::route_menu_position(int menu_width) const
{
    // Through the canvas: the button as the window really shows it.
    const QRectF shown = map_rect_to_screen(route_button_);
    const double scale = route_button_->width() > 0 ? shown.width() / route_button_->width() : 1.0;
    const QPointF offset(route_button_->width() - menu_width, route_button_->height() + 6);
    return (shown.topLeft() + offset * scale).toPoint();
}

void ControlWindow::show_route_menu()
{
    QPointer<ControlWindow> self(this);
    QPointer<components::ContextMenu> menu = new components::ContextMenu(route_button_);
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        // The text after a tab would read as a shortcut: route names are
        // the service's, shown as one label.
        QString text = i == 0 ? automatic_entry_label() : QString::fromStdString(routes_[i].name);
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
        QAction* entry = menu->add_entry(text);
        entry->setCheckable(true);
        entry->setChecked(int(i) == route_selector_->currentIndex());
        entry->setData(int(i));
    }
    QAction* chosen = menu->popup(route_menu_position(menu->body()->width()));
    // The window, and the menu with it, may be gone once the menu returns.
    bool listed = false;
    const int index = chosen ? chosen->data().toInt(&listed) : -1;
    if (menu)
        menu->deleteLater();
    if (!self || closing_ || !listed || index < 0 || index >= int(routes_.size()))
        return;
    select_route(routes_[std::size_t(index)], true);
    if (on_global_route_)
        on_global_route_(current_route_);
}

}  // namespace orvane::ui
