// The wall's grid pass (card sizes, columns and places by orientation,
// density, search and a pending order change) and the sidebar list filter.

#include "ui/wall/device_wall.h"

#include "ui/components/design_px.h"
#include "ui/preview/device_preview.h"
#include "ui/video/d3d_video/preview_layout_publication.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/phone_frame.h"
#include "ui/wall/preview_clip_effect.h"
#include "ui/wall/preview_order.h"
#include "ui/wall/wall_action_card.h"
#include "ui/wall/wall_action_preview.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QRawFont>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

// Inset of a preview host inside its card, and the host's clip radius.
constexpr int kHostInset = 2;

// Scales the level's corner radius by 1.32 and takes off the scaled border, rounded down. Level 0
// gives 21.12 - 1 = 20.12, level 1 gives 13.2 - 1 = 12.2, and level 2 gives 6.6 - 1 = 5.6.
double clip_radius(int level)
{
    const double border = level == 2 ? 1.0 : 1.3;
    const double radius = level == 0 ? 16 : level == 1 ? 10 : 5;
    return radius * 1.32 - std::floor(border * 1.32);
}

// Puts a widget into one cell, top-aligned, unless it occupies exactly that cell.
void place_in_cell(QGridLayout* layout, QWidget* widget, int row, int column)
{
    const int index = layout->indexOf(widget);
    if (index >= 0) {
        int r = 0, c = 0, rows = 0, columns = 0;
        layout->getItemPosition(index, &r, &c, &rows, &columns);
        if (r == row && c == column && rows == 1 && columns == 1)
            return;
        layout->removeWidget(widget);
    }
    layout->addWidget(widget, row, column, Qt::AlignTop);
}

// Takes the wall's own pointers by reference and deletes both widgets immediately, so the grid
// layout no longer holds the card when the pass goes on. Either pointer may already be null.
void drop_card(QPointer<PhoneFrame>& card, QPointer<PhoneFrame>& outline)
{
    delete outline.data();
    delete card.data();
    outline = nullptr;
    card = nullptr;
}

}  // namespace

// An empty search matches every device. The grid pass and the sidebar filter apply the same rule
// to the text stored in each widget's "deviceSearchText" property.
bool DeviceWall::matches_search(const core::DeviceSummary& device) const
{
    return search_text_.isEmpty() || search_text_for(device).contains(search_text_, Qt::CaseInsensitive);
}

// Derives the tile from the viewport width and the column setting. With 5 columns and a width of
// 1000, w is (1000 - 65 - 29) / 5 = 181.2, so a portrait tile is 181 wide and lround(181.2 * 16 /
// 9) = 322 high; the height uses the width before flooring. Until the viewport has a width, fixed
// sizes apply: 375 by 211 in landscape, 192 by 341 in portrait.
QSize DeviceWall::preview_tile_size() const
{
    const int c = grid_columns();
    const bool landscape = orientation_ == 1;
    if (scroll_area_ && scroll_area_->viewport() && scroll_area_->viewport()->width() > 0) {
        const double w = std::max(1.0, double(scroll_area_->viewport()->width() - 13 * c - 29) / c);
        const double ratio = landscape ? 0.5625 : 1.7777777777777777;
        return QSize(int(std::floor(w)), int(std::lround(w * ratio)));
    }
    return landscape ? QSize(375, (375 * 9 + 8) / 16) : QSize(192, (192 * 16 + 4) / 9);
}

// Only records the state; the next grid pass reads it. A negative source or target means that no
// order change is pending.
void DeviceWall::set_order_drag(int source, int target, QWidget* dragged, QWidget* placeholder, PhoneFrame* shadow)
{
    drag_source_index_ = source;
    drag_target_index_ = target;
    dragged_cell_ = dragged;
    drag_placeholder_ = placeholder;
    drag_shadow_ = shadow;
}

// Entry point for a grid pass. layout_device_grid() uses grid_layout_ unchecked, so call it
// through here.
void DeviceWall::relayout_grid()
{
    if (!grid_layout_ || !scroll_area_ || !grid_ref_)
        return;
    publish_preview_layout(grid_, [this] { layout_device_grid(); });
}

void DeviceWall::layout_device_grid()
{
    QWidget* viewport = scroll_area_ ? scroll_area_->viewport() : nullptr;
    const int W = std::max(1, (viewport ? viewport->width() : width()) - 42);
    const QSize T = preview_tile_size();
    const int maximum = grid_columns();
    // The 13 added on both sides accounts for n columns having only n - 1 gaps. A viewport of 1000
    // gives W = 958, and with 181-wide tiles 971 / 194 yields 5 columns. The result is never below
    // 1, which keeps the divisions by n valid.
    const int n = maximum < 1 ? 1 : std::clamp((W + 13) / (T.width() + 13), 1, maximum);

    // Each width is the difference of two rounded column edges, so rounding errors don't add up.
    // For W = 958 and n = 5, a is 181.2 and the widths are 181, 181, 182, 181, 181, which sum to
    // exactly 906.
    const double a = double(W - 13 * n + 13) / n;
    std::vector<int> widths(std::size_t(n), 0);
    for (int j = 0; j < n; ++j) {
        widths[std::size_t(j)] = int(std::lround((j + 1) * a) - std::lround(j * a));
        grid_layout_->setColumnMinimumWidth(j, widths[std::size_t(j)]);
        grid_layout_->setColumnStretch(j, 0);
    }
    // A QGridLayout keeps its column count when fewer columns are used, so columns left from a
    // wider pass must give up their minimum width.
    for (int j = n; j < grid_layout_->columnCount(); ++j) {
        grid_layout_->setColumnMinimumWidth(j, 0);
        grid_layout_->setColumnStretch(j, 0);
    }
    const double radius = clip_radius(density_);

    // During an order change the source is shown at the target position,
    // the other devices as the service will place them.
    const std::vector<bool> pinned = pinned_devices(devices_, cells_.size());
    const std::vector<int> order = dragged_order(pinned, drag_source_index_, drag_target_index_);
    const int count = int(order.size());
    const bool reordering = drag_source_index_ >= 0 && drag_source_index_ < count && drag_target_index_ >= 0 &&
                            drag_target_index_ < count && drag_source_index_ != drag_target_index_;

    // k counts filled cells while i is the device's index, so filtered cards leave no holes. With
    // n = 5, k = 7 lands in row 1, column 2.
    int k = 0;
    for (int i : order) {
        PhoneFrame* card = cells_[std::size_t(i)];
        if (!card)
            continue;
        // The dragged card leaves the layout so that the pass doesn't pull it back into a cell.
        // The placeholder takes its cell and k still advances, which keeps the other cards in
        // place around it.
        if (card == dragged_cell_ && drag_placeholder_) {
            if (grid_layout_->indexOf(card) >= 0)
                grid_layout_->removeWidget(card);
            place_in_cell(grid_layout_, drag_placeholder_, k / n, k % n);
            ++k;
            continue;
        }
        QWidget* host = i < int(preview_hosts_.size()) ? preview_hosts_[std::size_t(i)].data() : nullptr;
        DevicePreview* tile = i < int(tiles_.size()) ? tiles_[std::size_t(i)].data() : nullptr;
        const bool shown = search_text_.isEmpty() ||
                           card->property("deviceSearchText").toString().contains(search_text_, Qt::CaseInsensitive);
        if (!shown) {
            // A filtered tile still receives the current density and orientation, measured against
            // the size its host already has.
            if (tile && host)
                apply_tile_layout(tile, density_ * 5 + 5, orientation_, host->size());
            grid_layout_->removeWidget(card);
            card->hide();
            continue;
        }
        const int width = widths[std::size_t(k % n)];
        const QSize host_size(width - kHostInset, T.height() - kHostInset);
        if (tile)
            apply_tile_layout(tile, density_ * 5 + 5, orientation_, host_size);
        card->setFixedSize(width, T.height());
        if (host)
            host->setFixedSize(host_size);
        // Settles the card's inner geometry now instead of on a later event, so the host is in
        // place before its clip and repaint.
        card->layout()->activate();
        if (host && host->layout())
            host->layout()->activate();
        if (host) {
            if (auto* clip = qobject_cast<PreviewClipEffect*>(host->graphicsEffect()))
                clip->set_radius(radius);
            host->update();
        }
        place_in_cell(grid_layout_, card, k / n, k % n);
        card->show();
        ++k;
    }

    // Shown only when the list is known to hold devices and none took a cell. While list_empty_ is
    // unset the label stays hidden.
    if (filter_empty_label_)
        filter_empty_label_->setVisible(list_empty_.has_value() && !*list_empty_ && k == 0);
    place_action_cards(k, n);

    grid_layout_->activate();
    if (reordering || dragged_cell_) {
        // Each raise() puts its widget on top, so this order leaves the shadow lowest, then the
        // dragged card, then its outline.
        if (drag_shadow_)
            drag_shadow_->raise();
        if (dragged_cell_) {
            dragged_cell_->raise();
            if (auto* frame = qobject_cast<PhoneFrame*>(dragged_cell_.data()); frame && frame->outline_partner())
                frame->outline_partner()->raise();
        }
    }
    if (scroll_area_) {
        // Sent synchronously so that the scroll area adapts to the new grid size within this pass
        // rather than when a posted request arrives.
        QEvent request(QEvent::LayoutRequest);
        QApplication::sendEvent(scroll_area_, &request);
    }
    if (filter_empty_label_ && viewport) {
        filter_empty_label_->setGeometry(viewport->rect());
        if (filter_empty_label_->isVisible())
            filter_empty_label_->raise();
    }
}

// Expects k to be the first free cell after the devices. The two conditions need opposite values
// of gift_eligible_, so at most one card is wanted, and neither is until gift_known_ is set. The
// unwanted card is dropped first.
void DeviceWall::place_action_cards(int k, int n)
{
    const bool want_gift = gift_known_ && gift_eligible_;
    const bool want_purchase = list_empty_.value_or(false) && gift_known_ && !gift_eligible_;
    if (!want_gift && gift_card_)
        drop_card(gift_card_, gift_outline_);
    if (!want_purchase && purchase_card_)
        drop_card(purchase_card_, purchase_outline_);
    if (!want_gift && !want_purchase)
        return;
    // References to the members, so that make_wall_action_card() below is handed the wall's own
    // pointers to fill.
    QPointer<PhoneFrame>& card = want_gift ? gift_card_ : purchase_card_;
    QPointer<PhoneFrame>& outline = want_gift ? gift_outline_ : purchase_outline_;
    if (!card) {
        delete outline.data();
        make_wall_action_card(grid_, this, want_gift ? WallActionGift : WallActionPurchase, card, outline);
    }
    place_wall_card(card, outline, k % n);
    place_in_cell(grid_layout_, card, k / n, k % n);
}

// Reads the column's minimum width, so it must run after layout_device_grid() has set the widths.
// The height is the same tile height that the device cards get.
void DeviceWall::place_wall_card(PhoneFrame* card, PhoneFrame* outline, int column)
{
    if (!card || !grid_layout_)
        return;
    card->set_density(density_);
    if (outline)
        outline->set_density(density_);
    auto* picture = card->findChild<WallActionPreview*>();
    if (picture)
        picture->set_density(density_ * 5 + 5);
    card->setFixedSize(grid_layout_->columnMinimumWidth(column), preview_tile_size().height());
    if (picture) {
        if (auto* clip = qobject_cast<PreviewClipEffect*>(picture->graphicsEffect())) {
            clip->set_radius(clip_radius(density_));
            clip->update();
        }
        picture->update();
    }
}

// The frames take the new density before the grid pass sizes them. outlines_ may be shorter than
// cells_, hence the separate bound check.
void DeviceWall::apply_density_to_frames()
{
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i])
            cells_[i]->set_density(density_);
        if (i < outlines_.size() && outlines_[i])
            outlines_[i]->set_density(density_);
    }
    relayout_grid();
    update_visible_previews();
}

void DeviceWall::apply_list_filter()
{
    // A running order change or pointer gesture is ended first, because the filter changes which
    // cards occupy which cells.
    if (order_drag_active())
        finish_order_drag(false);
    cancel_pointer_gesture();
    QLayout* layout = sidebar_list_ ? sidebar_list_->layout() : nullptr;
    if (layout) {
        // Deleting a layout item frees the spacing or the wrapper but not the row widget, which
        // remains a child and is added again below.
        while (QLayoutItem* item = layout->takeAt(0))
            delete item;
        auto* box = static_cast<QBoxLayout*>(layout);
        const double gap = components::scale_design_px(2);
        // y stays fractional and only the edges are rounded, so rows don't drift. If p were 40.3
        // and the gap 2.6, the first row would span 0 to 40 and the second 43 to 83, with a
        // spacing of 3 between them.
        double y = 0;
        int number = 0;
        long previous_bottom = 0;
        for (const auto& tick : tick_boxes_) {
            QWidget* row = tick ? tick->parentWidget() : nullptr;
            if (!row)
                continue;
            const bool shown = search_text_.isEmpty() ||
                               row->property("deviceSearchText").toString().contains(search_text_, Qt::CaseInsensitive);
            row->setVisible(shown);
            if (shown) {
                auto* name = row->findChild<QLabel*>(QStringLiteral("deviceListName"));
                const QRawFont raw = QRawFont::fromFont(name ? name->font() : row->font());
                const double p = std::lround(raw.ascent()) + std::lround(raw.descent()) + std::lround(raw.leading()) +
                                 2 * components::scale_design_px(8) + 2;
                // Only shown rows are numbered, so a filtered list counts from 1 again. The same
                // counter keeps spacing from being added above the first shown row.
                if (auto* index = row->findChild<QLabel*>(QStringLiteral("deviceListIndex")))
                    index->setText(QString::number(++number));
                const long top = std::lround(y);
                row->setFixedHeight(int(std::lround(y + p) - top));
                if (number > 1)
                    box->addSpacing(int(top - previous_bottom));
                previous_bottom = std::lround(y + p);
                y += p + gap;
            }
            // Hidden rows go back in too, which preserves the row order; a box layout gives them
            // no space.
            box->addWidget(row);
        }
    }
    relayout_grid();
    update_summary();
    sync_select_all();
    update_visible_previews();
}

}  // namespace orvane::ui
