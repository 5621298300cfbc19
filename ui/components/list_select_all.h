#pragma once

#include "ui/components/check_box.h"

#include <QSvgRenderer>

namespace orvane::ui::components {

// The select-all box of a list table's header: a small ring with the tick,
// labelled "全选", on a soft plate while under the mouse.
class ListSelectAll : public CheckBox {
    Q_OBJECT
public:
    explicit ListSelectAll(QWidget* parent = nullptr);
    ~ListSelectAll() override;

protected:
    // The whole box, plate and label included, takes the click.
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer check_;
};

}  // namespace orvane::ui::components
