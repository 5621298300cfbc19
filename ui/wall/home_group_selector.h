#pragma once

#include "ui/components/combo_box.h"

#include <QPointer>

#include <functional>

namespace orvane::ui {

// The sidebar's group selector ("groupSelector"): a borderless kit combo box
// whose first entry is "全部分组". It opens its own popup of groups, whose
// right-click menu asks for a new, renamed or deleted group.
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
    components::Menu* open_popup() const { return open_popup_; }

protected:
    QPointer<components::Menu> open_popup_;
};

}  // namespace orvane::ui
