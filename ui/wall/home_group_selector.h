#pragma once

#include "ui/components/combo_box.h"

#include <QPointer>

#include <functional>

namespace orvane::ui {

class HomeGroupPopup;

// The sidebar's group selector ("groupSelector"): a borderless kit combo box
// whose first entry is "全部分组". Its text and chevron sit on the window's
// grid, and it opens its own popup of groups, whose right-click menu asks
// for a new, renamed or deleted group.
class HomeGroupSelector : public components::ComboBox {
    Q_OBJECT
public:
    explicit HomeGroupSelector(QWidget* parent = nullptr);
    ~HomeGroupSelector() override;

    // Run after the popup closed through its group menu: action 0 new,
    // 1 rename, 2 delete, and the index of the entry the menu was opened on
    // (-1: none). May be empty.
    std::function<void(int action, int index)> group_action_requested;
    // Run with each new popup before it is shown. May be empty.
    std::function<void(components::Menu* popup)> popup_opened;

    // The popup while it is open.
    HomeGroupPopup* open_popup() const { return open_popup_; }

    // Where the current text starts and its baseline, in window coordinates.
    double window_text_left() const;
    double window_text_baseline() const;
    // The chevron square in the selector's own coordinates.
    QRectF chevron_rect() const;

    // Runs the group popup modally and applies its outcome: a chosen entry
    // becomes current, a group-menu choice goes to group_action_requested.
    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<HomeGroupPopup> open_popup_;
};

// The selector's popup ("homeGroupPopup"): the kit's popup list at a fixed
// place of the window grid, its entries numbered; a right click on an entry
// or on the popup's empty space offers the group actions and closes the
// popup with the choice recorded.
class HomeGroupPopup : public components::Menu {
    Q_OBJECT
public:
    HomeGroupPopup(HomeGroupSelector* selector, const QStringList& texts, int current, int count);
    ~HomeGroupPopup() override;

    // Names, ordinals and fonts of the entries.
    void decorate_entries();
    // The group menu for entry `index` (-1: empty space) at `global_point`.
    void show_group_menu(int index, const QPoint& global_point);

    // -1 until the group menu chose: 0 new, 1 rename, 2 delete.
    int context_action() const { return context_action_; }
    // The entry the group menu was opened on (-1: empty space).
    int context_index() const { return context_index_; }

    // Panel left, top and width in the selector window's coordinates.
    static QPoint window_anchor();
    static int panel_width();

private:
    int context_action_ = -1;
    int context_index_ = -1;
};

}  // namespace orvane::ui
