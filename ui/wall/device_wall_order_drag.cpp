// Reordering the grid: a long press lifts a cell (a placeholder keeps its
// slot, a shadowed frame travels with it), moving it picks the slot it would
// land in, and a drop inside the grid saves the new preview order.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/video/d3d_video/preview_layout_publication.h"
#include "ui/wall/phone_frame.h"
#include "ui/wall/preview_order.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace orvane::ui {

namespace {

// Pixels the grid scrolls per tick while a dragged cell nears an edge, and
// the widest edge band.
constexpr int kDragScrollStep = 11;
constexpr int kDragScrollEdge = 63;

}  // namespace

// Every refusal comes before the first change of state, so a press that cannot become a drag
// leaves nothing to undo. A list of fewer than two devices has no other slot to offer.
void DeviceWall::begin_order_drag()
{
    if (passthrough_mode_ || order_save_in_flight_ || !press_container_ || pressed_device_id_.empty() ||
        !scroll_area_ || !grid_ref_ || devices_.size() < 2)
        return;
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == pressed_device_id_; });
    // The service keeps a shared device's place: it is not dragged.
    if (found == devices_.end() || found->is_shared)
        return;
    const int index = int(found - devices_.begin());
    PhoneFrame* cell = std::size_t(index) < cells_.size() ? cells_[std::size_t(index)].data() : nullptr;
    if (!cell || !cell->isVisible())
        return;
    // Copied before the gesture is cancelled, so the drag does not depend on what the cancel
    // leaves in the press fields.
    const QPoint grab_point = press_global_point_;
    cancel_pointer_gesture();

    // Where in the cell the pointer took hold; move_order_drag subtracts it to keep that same spot
    // under the pointer.
    grab_offset_ = cell->mapFromGlobal(grab_point);
    dragged_cell_ = cell;
    // Equal indexes mean the cell has not changed slot, and finish_order_drag then saves nothing.
    drag_source_index_ = drag_target_index_ = index;

    auto* placeholder = new QWidget(grid_);
    placeholder->setObjectName(QStringLiteral("deviceOrderPlaceholder"));
    placeholder->setFixedSize(cell->size());
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    drag_placeholder_ = placeholder;
    // Out of the layout the cell keeps its parent and geometry, and no layout pass pulls it back
    // while the drag moves it.
    grid_layout_->removeWidget(cell);

    auto* shadow = new PhoneFrame(grid_, false);
    shadow->set_density(density_);
    shadow->setAttribute(Qt::WA_TransparentForMouseEvents);
    shadow->setGeometry(cell->geometry());
    auto* effect = new components::DropShadowEffect(shadow);
    effect->setBlurRadius(16);
    effect->setOffset(0, 5);
    effect->setColor(QColor(0, 0, 0, 44));
    shadow->setGraphicsEffect(effect);
    shadow->show();
    drag_shadow_ = shadow;

    // The floating video takes the frame's inner corner radius.
    cell->setProperty("previewOrderCornerRadius", phone_frame_radius(density_) - phone_frame_border(density_));

    relayout_grid();
    // Besides placing the cell, this records the pointer, so auto_scroll_order_drag has a point to
    // work from even if the mouse never moves.
    move_order_drag(grab_point);
    // With the grab, the viewport still gets the moves and the release when the pointer is outside
    // it. finish_order_drag gives the grab back.
    if (scroll_area_)
        scroll_area_->viewport()->grabMouse();
    order_scroll_timer_.start();
}

// Works in two steps: the cell under the pointer decides the target slot, then the dragged cell
// and its shadow follow the pointer. Outside the viewport only the second step runs, so the last
// target stands.
void DeviceWall::move_order_drag(const QPoint& global)
{
    current_global_point_ = global;
    if (!dragged_cell_ || !grid_ref_ || !scroll_area_)
        return;
    QWidget* viewport = scroll_area_->viewport();
    const QPoint point = grid_->mapFromGlobal(global);
    const int count = int(cells_.size());
    const int source = drag_source_index_;
    if (viewport->rect().contains(viewport->mapFromGlobal(global)) && source >= 0 && source < count) {
        const std::vector<bool> pinned = pinned_devices(devices_, cells_.size());
        for (int cell_index = 0; cell_index < count; ++cell_index) {
            PhoneFrame* cell = cells_[std::size_t(cell_index)];
            // The dragged cell lies under the pointer itself and would otherwise be found as its
            // own target.
            if (!cell || cell == dragged_cell_ || cell->isHidden() || !cell->geometry().contains(point))
                continue;
            const int next = hovered_target(pinned, source, drag_target_index_, cell_index);
            if (next != drag_target_index_) {
                drag_target_index_ = next;
                relayout_grid();
            }
            // The search ends at the first hit: after a relayout the other cells have moved, and
            // testing them against the same point could pick a second target.
            break;
        }
    }
    if (!dragged_cell_)
        return;
    // Held at (40, 60) inside the cell with the pointer at (300, 200) in the grid, the cell's
    // corner goes to (260, 140).
    const QPoint top_left = grid_->mapFromGlobal(global) - grab_offset_;
    if (top_left != dragged_cell_->pos()) {
        publish_preview_layout(grid_, [this, top_left] {
            if (drag_shadow_)
                drag_shadow_->move(top_left);
            if (dragged_cell_)
                dragged_cell_->move(top_left);
        });
    }
}

void DeviceWall::auto_scroll_order_drag()
{
    // A cell deleted under the drag ends it quietly.
    if (!dragged_cell_) {
        if (drag_source_index_ >= 0 && !order_save_in_flight_)
            finish_order_drag(false);
        return;
    }
    if (!scroll_area_)
        return;
    QWidget* viewport = scroll_area_->viewport();
    const QPoint point = viewport->mapFromGlobal(current_global_point_);
    // Only leaving sideways stops the scroll. Above or below the viewport, y still falls under one
    // of the edge tests, so the grid goes on scrolling.
    if (point.x() < 0 || point.x() >= viewport->width())
        return;
    // A viewport 200 high gets bands of 50. One 600 high gets the full 63, so y below 63 scrolls
    // up and y from 537 scrolls down.
    const int edge = std::min(viewport->height() / 4, kDragScrollEdge);
    int step = 0;
    if (point.y() < edge)
        step = -kDragScrollStep;
    else if (point.y() >= viewport->height() - edge)
        step = kDragScrollStep;
    if (step == 0)
        return;
    QScrollBar* bar = scroll_area_->verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + step);
    // The grid has moved under a resting pointer, so the last point is played again to find the
    // new slot and keep the cell in place. At the end of the scroll range the value does not
    // change and nothing is replayed.
    if (bar->value() != before)
        move_order_drag(current_global_point_);
}

void DeviceWall::finish_order_drag(bool commit)
{
    press_timer_.stop();
    order_scroll_timer_.stop();
    // The drag's own widgets go even when its cell went first.
    QWidget* viewport = scroll_area_ ? scroll_area_->viewport() : nullptr;
    if (viewport && QWidget::mouseGrabber() == viewport)
        viewport->releaseMouse();
    delete drag_placeholder_.data();
    delete drag_shadow_.data();
    if (dragged_cell_) {
        dragged_cell_->setProperty("previewOrderCornerRadius", QVariant());
        dragged_cell_ = nullptr;
        const int count = int(devices_.size());
        const int source = drag_source_index_;
        const int target = drag_target_index_;
        if (commit && source != target && source >= 0 && source < count && target >= 0 && target < count && api_) {
            relayout_grid();
            // Set before the request, so a reply that arrives inside the call clears the flag for
            // good.
            order_save_in_flight_ = true;
            QPointer<DeviceWall> self(this);
            // The list is still in its old order here, so the target index names the device whose
            // place is being taken.
            api_->save_preview_order(session_, devices_[std::size_t(source)].rent_id,
                                     devices_[std::size_t(target)].rent_id, [self](std::string error) {
                                         if (self)
                                             self->finish_preview_order_save(error);
                                     });
            return;
        }
        drag_source_index_ = drag_target_index_ = -1;
        relayout_grid();
        return;
    }
    // The dropped order stays while its save is in flight: only the save's
    // refusal gives the old order back.
    if (!commit && drag_source_index_ >= 0 && !order_save_in_flight_) {
        drag_source_index_ = drag_target_index_ = -1;
        relayout_grid();
    }
}

void DeviceWall::finish_preview_order_save(const std::string& error)
{
    // Must be cleared first: while it is set, finish_order_drag(false) keeps the dropped order
    // instead of giving the old one back.
    order_save_in_flight_ = false;
    if (!error.empty()) {
        finish_order_drag(false);
        QPointer<DeviceWall> self(this);
        show_app_message(this, AppMessageDanger, QStringLiteral("保存预览顺序"), QString::fromStdString(error),
                         QStringLiteral("确定"));
        if (!self)
            return;
    }
    reload_devices();
}

}  // namespace orvane::ui
