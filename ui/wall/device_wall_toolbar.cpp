// The toolbar's and the sidebar toggle's actions, and the grid's columns.

#include "ui/wall/device_wall.h"

#include "ui/components/button.h"
#include "ui/video/d3d_video/preview_layout_publication.h"
#include "ui/wall/home_buttons.h"
#include "ui/wall/wall_icons.h"

#include <QLayout>

namespace orvane::ui {

// Orientation 1 means landscape and any other value portrait; a density outside 0 to 2 falls back
// to level 0. So (1, 2) gives 10 columns and (0, 7) gives 5.
int DeviceWall::grid_columns_for(int orientation, int density)
{
    static constexpr int kPortrait[] = {5, 10, 15};
    static constexpr int kLandscape[] = {3, 5, 10};
    const int level = density < 0 || density > 2 ? 0 : density;
    return orientation == 1 ? kLandscape[level] : kPortrait[level];
}

int DeviceWall::grid_columns() const
{
    return grid_columns_for(orientation_, density_);
}

bool DeviceWall::order_drag_active() const
{
    return !dragged_cell_.isNull();
}

void DeviceWall::update_rotate_button()
{
    if (!rotate_button_)
        return;
    rotate_button_->set_icon(orientation_icon_svg(orientation_), QSizeF(18, 18));
    rotate_button_->setToolTip(orientation_ == 1 ? QStringLiteral("当前：横屏（点击切成竖屏）")
                                                 : QStringLiteral("当前：竖屏（点击切成横屏）"));
}

void DeviceWall::update_density_button()
{
    if (!density_button_)
        return;
    density_button_->set_icon(density_icon_svg(density_), QSizeF(18, 18));
    density_button_->setToolTip(QStringLiteral("预览大小：每行 %1 台").arg(grid_columns()));
}

void DeviceWall::toggle_orientation()
{
    // A running order drag is ended first, because the relayout below changes the columns it works
    // in.
    if (order_drag_active())
        finish_order_drag(false);
    orientation_ = orientation_ == 1 ? 0 : 1;
    relayout_grid();
    update_visible_previews();
    update_rotate_button();
    // The density tooltip quotes the column count, which depends on orientation too: at density 0
    // it goes from 5 to 3.
    update_density_button();
}

void DeviceWall::cycle_density()
{
    if (order_drag_active())
        finish_order_drag(false);
    // Steps 0, 1, 2 and back to 0; in portrait that is 5, 10, 15, then 5 columns again.
    density_ = (density_ + 1) % 3;
    update_density_button();
    apply_density_to_frames();
}

void DeviceWall::set_passthrough_mode(bool checked)
{
    passthrough_mode_ = checked;
    finish_order_drag(false);
    cancel_pointer_gesture();
    suppress_next_release_ = false;
    update_visible_previews();
}

void DeviceWall::toggle_sidebar(bool checked)
{
    publish_preview_layout(this, [this, checked] {
        if (sidebar_)
            sidebar_->setVisible(!checked);
        // Runs the pending layout now, not on a later event, so the frames and the toggle below
        // are placed by the geometry with the sidebar already gone or back.
        if (layout())
            layout()->activate();
        apply_density_to_frames();
        place_sidebar_toggle();
    });
    if (!sidebar_toggle_)
        return;
    // Checked means the sidebar is hidden, so the text offers to expand it.
    const QString text = checked ? QStringLiteral("展开设备列表") : QStringLiteral("收起设备列表");
    sidebar_toggle_->setToolTip(text);
    sidebar_toggle_->setAccessibleName(text);
    sidebar_toggle_->update();
}

}  // namespace orvane::ui
