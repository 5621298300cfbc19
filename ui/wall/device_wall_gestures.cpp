// The wall's one event filter: clicks and rubber bands that tick devices,
// the long press that starts an order drag, double clicks that open a
// device, the action cards' clicks, keys and hover marks, passthrough
// presses left to the tiles, and the cancelling of every gesture when the
// wall hides or its window is deactivated.

#include "ui/wall/device_wall.h"

#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/phone_frame.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

// Moves of this many pixels (squared) turn a press into a band.
constexpr int kBandThresholdSquared = 16;

// Turns mouse events on the grid and the device list into ticks, band selections, order drags and
// device openings. eventFilter tries its cases in a fixed order: action cards, passthrough,
// cancelling, a running order drag, the release after a double click, then a press already begun.
// begin_press_gesture records where a press started; later moves grow a band from it through
// update_selection_band, and a release without a band is a click. ticked_ids_ holds the result,
// and cancel_pointer_gesture returns the shared press state to idle.
bool is_left(QEvent* event)
{
    // The cast is valid for mouse events alone, so callers check the event type first.
    return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

bool is_mouse_press_or_release(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease;
}

// The widget's rectangle in `area`'s coordinates, edges as coordinates:
// right = left + width. Screen points and sizes differ from these by the
// window canvas's scale, so the band is worked out here, not on the screen.
QRect rect_in(const QWidget* widget, const QWidget* area)
{
    return QRect(widget->mapTo(area, QPoint(0, 0)), widget->size());
}

// Whether a screen point lies on `widget`.
bool on_widget(const QWidget* widget, const QPoint& global)
{
    return widget->rect().contains(widget->mapFromGlobal(global));
}

// Strict overlap of two rectangles taken by their edges: touching is out.
bool overlaps(const QRect& a, const QRect& b)
{
    // QRect::right() gives x + width - 1, so the edges are added up by hand. A flat band still
    // hits: a tile from y 0 to 100 and a band of height 0 at y 40 overlap, as 100 > 40 and 0 < 40.
    const int a_right = a.x() + a.width();
    const int a_bottom = a.y() + a.height();
    const int b_right = b.x() + b.width();
    const int b_bottom = b.y() + b.height();
    return a_right > b.x() && a.x() < b_right && a_bottom > b.y() && a.y() < b_bottom;
}

// Widgets a press on the wall's lists is left to.
bool keeps_press(const QWidget* widget, const QWidget* gift_card)
{
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
        qobject_cast<const QComboBox*>(widget) || (gift_card && widget == gift_card))
        return true;
    const QString name = widget->objectName();
    return name == QLatin1String("devicePreviewInfoOverlay") || name == QLatin1String("deviceListIndex") ||
           name == QLatin1String("deviceListName") || name == QLatin1String("deviceListExpiry");
}

// A visible expiry or share badge of a tile under the press point.
bool press_on_badge(const QWidget* tile, const QWidget* container, const QPoint& point)
{
    // Only direct children count, and the press is mapped into the tile because a badge's geometry
    // is in its parent's coordinates.
    for (const char* name : {"devicePreviewExpiryBadge", "devicePreviewSharedBadge"}) {
        const QWidget* badge = tile->findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        if (badge && badge->isVisible() && badge->geometry().contains(tile->mapFrom(container, point)))
            return true;
    }
    return false;
}

}  // namespace

bool DeviceWall::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    QWidget* viewport = scroll_area_ ? scroll_area_->viewport() : nullptr;
    QPointer<DeviceWall> self(this);

    // The empty-filter label follows the grid viewport's size.
    if (type == QEvent::Resize && viewport && watched == viewport && filter_empty_label_ &&
        !filter_empty_label_->isHidden()) {
        // Queued, so the relayout runs after this resize has been delivered rather than inside it.
        QMetaObject::invokeMethod(
            this, [self] {
                if (self)
                    self->relayout_grid();
            },
            Qt::QueuedConnection);
    }

    // Cards come before the gesture code: a left press on a card is consumed here, so no band or
    // tick starts from it.
    if (handle_card_event(watched, event))
        return true;

    // Passthrough: the tile itself takes its presses.
    if (passthrough_mode_ && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        is_left(event) && dynamic_cast<DevicePreview*>(watched))
        return false;

    if (type == QEvent::WindowDeactivate || (type == QEvent::Hide && watched == this)) {
        finish_order_drag(false);
        cancel_pointer_gesture();
        if (passthrough_mode_) {
            // Walks a copy, since releasing a touch may change tiles_ or destroy the wall; once
            // the wall is gone, neither a member nor the base filter may be used.
            const std::vector<QPointer<DevicePreview>> tiles = tiles_;
            for (const QPointer<DevicePreview>& tile : tiles) {
                if (tile)
                    tile->release_passthrough_touch();
                if (!self)
                    return true;
            }
        }
    }

    if (dragged_cell_) {
        if (type == QEvent::MouseMove) {
            move_order_drag(static_cast<QMouseEvent*>(event)->globalPos());
            return true;
        }
        if (type == QEvent::MouseButtonRelease && is_left(event)) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPos();
            finish_order_drag(viewport && on_widget(viewport, at));
            return true;
        }
    }

    // The release after a double click that opened a device ticks nothing,
    // wherever it lands.
    if (type == QEvent::MouseButtonRelease && is_left(event) && suppress_next_release_) {
        suppress_next_release_ = false;
        cancel_pointer_gesture();
        return true;
    }

    if (press_container_) {
        if (type == QEvent::MouseMove) {
            current_global_point_ = static_cast<QMouseEvent*>(event)->globalPos();
            // A move of (3, 3) gives 18 and starts the band; (2, 3) gives 13 and is still a click.
            const QPoint moved = current_global_point_ - press_global_point_;
            if (!selection_box_ && press_scroll_area_ &&
                moved.x() * moved.x() + moved.y() * moved.y() >= kBandThresholdSquared) {
                // Once a band begins, the press can no longer become a long press.
                press_timer_.stop();
                auto* box = new QFrame(press_scroll_area_->viewport());
                box->setObjectName(QStringLiteral("deviceSelectionBox"));
                box->setAttribute(Qt::WA_TransparentForMouseEvents);
                box->setStyleSheet(QStringLiteral(
                    "QFrame { background:rgba(17,17,17,6); border:1px solid #969aa3; border-radius:8px; }"));
                selection_box_ = box;
                box->show();
                // The grab brings in moves outside the container too; cancel_pointer_gesture()
                // gives it back.
                press_container_->grabMouse();
                for (QDialog* dialog : findChildren<QDialog*>(QStringLiteral("contextMenu")))
                    dialog->reject();
                if (!self)
                    return true;
                band_scroll_timer_.start();
            }
            if (selection_box_)
                update_selection_band(false);
            return true;
        }
        if (type == QEvent::MouseButtonRelease && is_left(event)) {
            current_global_point_ = static_cast<QMouseEvent*>(event)->globalPos();
            // Copied because cancel_pointer_gesture() clears both before they are used.
            const std::string pressed = pressed_device_id_;
            const bool on_empty = press_on_empty_;
            if (selection_box_) {
                // The band is worked out once more at the release point, before the cancel drops
                // the press and its base ticks.
                update_selection_band(false);
                cancel_pointer_gesture();
                return true;
            }
            cancel_pointer_gesture();
            // A click on a device toggles just that one and leaves the other ticks; a click on
            // bare ground clears them all. A press on a widget without an id does neither.
            if (!pressed.empty()) {
                toggle_checked_id(ticked_ids_, pressed);
                apply_selection();
            } else if (on_empty && !ticked_ids_.empty()) {
                ticked_ids_.clear();
                apply_selection();
            }
            return true;
        }
    }

    auto* widget = qobject_cast<QWidget*>(watched);
    if (type == QEvent::MouseButtonDblClick && is_left(event) && widget && watched->property("deviceId").isValid() &&
        handle_double_click(widget))
        return true;

    // A double click that opened nothing is the press it replaced.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && is_left(event) && widget) {
        // Clears a mark left by a double click whose release never arrived, which would otherwise
        // swallow this click's release.
        suppress_next_release_ = false;
        if (begin_press_gesture(widget, static_cast<QMouseEvent*>(event)))
            return true;
    }

    // Hover marks of the action cards.
    if (type == QEvent::Enter || type == QEvent::Leave) {
        QWidget* outline = nullptr;
        if (purchase_card_ && watched == purchase_card_)
            outline = purchase_outline_;
        else if (gift_card_ && watched == gift_card_)
            outline = gift_outline_;
        if (outline) {
            outline->setProperty("selected", type == QEvent::Enter);
            outline->update();
        }
    }

    // The announcement follows its label's width once the layout settles.
    if (type == QEvent::Resize && announcement_label_ && watched == announcement_label_) {
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->elide_announcement();
        });
    }

    // A click on a row's name, index or expiry (presses there start no gesture).
    if (type == QEvent::MouseButtonRelease && is_left(event) && widget &&
        widget->objectName() == QLatin1String("deviceListRow")) {
        const std::string id = widget->property("deviceId").toString().toStdString();
        if (!id.empty()) {
            toggle_checked_id(ticked_ids_, id);
            apply_selection();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool DeviceWall::handle_card_event(QObject* watched, QEvent* event)
{
    const bool purchase = purchase_card_ && watched == purchase_card_;
    const bool gift = gift_card_ && watched == gift_card_;
    if (!purchase && !gift)
        return false;
    const QEvent::Type type = event->type();
    // A quick second click arrives as a double click instead of its press.
    if ((is_mouse_press_or_release(type) || type == QEvent::MouseButtonDblClick) && is_left(event)) {
        event->accept();
        auto* card = static_cast<QWidget*>(watched);
        // The click counts on release, and only inside the card, so dragging off it before letting
        // go calls it off.
        if (type == QEvent::MouseButtonRelease && card->rect().contains(static_cast<QMouseEvent*>(event)->pos())) {
            if (purchase) {
                request_purchase();
            } else {
                // The question runs its own event loop: not inside this
                // event's delivery.
                QPointer<DeviceWall> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (self)
                        self->confirm_new_user_gift();
                });
            }
        }
        return true;
    }
    if (type == QEvent::KeyPress && purchase) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A held key sends repeats; they are consumed but ask for no further purchase.
            if (!key->isAutoRepeat())
                request_purchase();
            return true;
        }
    }
    return false;
}

bool DeviceWall::handle_double_click(QWidget* watched)
{
    // Climbs from the clicked widget to the nearest one with an id. An id without a slot returns
    // false, and eventFilter then treats the double click as a press.
    for (QWidget* w = watched; w && w != this; w = w->parentWidget()) {
        const std::string id = w->property("deviceId").toString().toStdString();
        if (id.empty())
            continue;
        const auto slot = std::find_if(tile_slots_.begin(), tile_slots_.end(),
                                       [&](const TileSlot& s) { return s.device_id == id; });
        if (slot == tile_slots_.end())
            return false;
        cancel_pointer_gesture();
        suppress_next_release_ = true;
        // Copied, because opening may rebuild tile_slots_ and destroy the stored function while it
        // runs. The release mark is set beforehand, and no member is touched afterwards in case
        // the wall has gone.
        const std::function<void()> open = slot->open;
        if (open)
            open();
        return true;
    }
    return false;
}

bool DeviceWall::begin_press_gesture(QWidget* watched, QMouseEvent* event)
{
    QWidget* grid_viewport = scroll_area_ ? scroll_area_->viewport() : nullptr;
    QWidget* list_viewport = sidebar_scroll_ ? sidebar_scroll_->viewport() : nullptr;
    QWidget* container = nullptr;
    QScrollArea* area = nullptr;
    if (grid_ref_ && (watched == grid_ || watched == grid_viewport || grid_->isAncestorOf(watched))) {
        container = grid_;
        area = scroll_area_;
    } else if (sidebar_list_ &&
               (watched == sidebar_list_ || watched == list_viewport || sidebar_list_->isAncestorOf(watched))) {
        container = sidebar_list_;
        area = sidebar_scroll_;
    }
    if (!container || !area)
        return false;

    const QPoint global = event->globalPos();
    const QPoint point = container->mapFromGlobal(global);
    QWidget* under = container->childAt(point);
    // Checked from the deepest child up to the container, and before the cancel below, so a
    // refused press leaves the gesture state as it was.
    for (QWidget* w = under; w && w != container; w = w->parentWidget()) {
        if (keeps_press(w, gift_card_))
            return false;
        if (w->objectName() == QLatin1String("devicePreviewStream") && press_on_badge(w, container, point))
            return false;
    }

    // Has to come first: it resets the same fields that are filled in next.
    cancel_pointer_gesture();
    press_container_ = container;
    press_scroll_area_ = area;
    // Kept in container coordinates, so the band's anchor moves with the contents when they
    // scroll.
    press_point_ = point;
    press_global_point_ = global;
    current_global_point_ = global;
    // With Ctrl or Meta the band adds to the present ticks; otherwise it starts from none. The
    // press itself leaves ticked_ids_ alone until a band or a release changes it.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        base_ticks_ = ticked_ids_;
    else
        base_ticks_.clear();
    press_on_empty_ = under == nullptr;
    pressed_device_id_.clear();
    for (QWidget* w = watched; w && w != container; w = w->parentWidget()) {
        const QString id = w->property("deviceId").toString();
        if (!id.isEmpty()) {
            pressed_device_id_ = id.toStdString();
            break;
        }
    }
    // The long-press timer starts only for a device in the grid, with no modifier held, outside
    // passthrough and while no order is being saved.
    if (container == grid_ && !pressed_device_id_.empty() && !passthrough_mode_ && !order_save_in_flight_ &&
        event->modifiers() == Qt::NoModifier)
        press_timer_.start();
    return true;
}

QFrame* DeviceWall::selection_box() const
{
    return selection_box_;
}

// Ends whatever press is running and may be called when there is none. Ticks a band has made so
// far stay in ticked_ids_, and suppress_next_release_ is not touched.
void DeviceWall::cancel_pointer_gesture()
{
    press_timer_.stop();
    band_scroll_timer_.stop();
    // Releases the grab only if the container holds it, so another widget's grab is left in place.
    if (press_container_ && QWidget::mouseGrabber() == press_container_)
        press_container_->releaseMouse();
    // Deleting the box also nulls the QPointer, which is how the other methods tell that no band
    // is up.
    delete selection_box_.data();
    press_container_ = nullptr;
    press_scroll_area_ = nullptr;
    base_ticks_.clear();
    pressed_device_id_.clear();
    press_on_empty_ = false;
}

// Redraws the band from the press point to the pointer and recomputes the ticks from base_ticks_.
// With auto_scroll it first scrolls if the pointer is near or past the top or bottom edge.
void DeviceWall::update_selection_band(bool auto_scroll)
{
    if (!press_container_ || !press_scroll_area_ || !selection_box_)
        return;
    // Worked out in the viewport's own pixels, which the window canvas may
    // show scaled: the pointer is mapped in, never the other way round.
    QWidget* viewport = press_scroll_area_->viewport();
    const QRect area = viewport->rect();

    if (auto_scroll) {
        const int y = viewport->mapFromGlobal(current_global_point_).y();
        double step = 0;
        // The step grows by half a pixel for each pixel into the 24 px margin, up to 12: y = 10
        // scrolls by -7, while y = -40 would give 32 and is held to -12.
        if (y < 24)
            step = -std::min((24 - y) * 0.5, 12.0);
        else if (y > area.height() - 24)
            step = std::min((y - area.height() + 24) * 0.5, 12.0);
        QScrollBar* bar = press_scroll_area_->verticalScrollBar();
        if (step != 0)
            bar->setValue(bar->value() + int(std::lround(step)));
    }
    // Scrolling may run handlers that end the gesture.
    if (!press_container_ || !selection_box_)
        return;

    // Mapped after the scroll, so the anchor follows the contents and may lie outside the
    // viewport.
    const QPoint from = press_container_->mapTo(viewport, press_point_);
    const QPoint pointer = viewport->mapFromGlobal(current_global_point_);
    const QPoint to(std::clamp(pointer.x(), 0, area.width()), std::clamp(pointer.y(), 0, area.height()));
    // Dragging from (120, 80) to (40, 200) gives a band at (40, 80), 80 wide and 120 high; the
    // direction of the drag does not matter.
    const QRect band(QPoint(std::min(from.x(), to.x()), std::min(from.y(), to.y())),
                     QSize(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())));
    // Only the drawn box is clipped; the hit test uses the whole band, so tiles scrolled out of
    // sight behind the anchor stay selected.
    selection_box_->setGeometry(band.intersected(area));
    selection_box_->raise();

    // Starting over from base_ticks_ each time lets a shrinking band untick what it leaves, while
    // ticks held at the press remain.
    std::vector<std::string> candidates = base_ticks_;
    auto add = [&](QWidget* widget) {
        if (!widget || widget->isHidden() || !overlaps(rect_in(widget, viewport), band))
            return;
        const std::string id = widget->property("deviceId").toString().toStdString();
        if (std::find(candidates.begin(), candidates.end(), id) == candidates.end())
            candidates.push_back(id);
    };
    if (press_container_ == grid_) {
        for (const QPointer<PhoneFrame>& cell : cells_)
            add(cell);
    } else {
        for (const QPointer<HomeSelectionCheckBox>& box : tick_boxes_)
            add(box ? box->parentWidget() : nullptr);
    }
    // Pointer moves that leave the ticks unchanged skip the refresh.
    if (candidates != ticked_ids_) {
        assign_unique_ids(ticked_ids_, std::move(candidates));
        apply_selection();
    }
}

}  // namespace orvane::ui
