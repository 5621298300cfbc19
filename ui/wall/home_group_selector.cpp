#include "ui/wall/home_group_selector.h"

namespace orvane::ui {

HomeGroupSelector::HomeGroupSelector(QWidget* parent) : components::ComboBox(parent)
{
    set_borderless(true);
    update();
}

HomeGroupSelector::~HomeGroupSelector() = default;

}  // namespace orvane::ui
