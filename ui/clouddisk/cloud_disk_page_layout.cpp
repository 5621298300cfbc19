// The cloud disk page's three width classes: the body grid and column sizes
// on every resize, the header only when the narrow class changes.
#include "ui/clouddisk/cloud_disk_page.h"

#include "ui/clouddisk/cloud_disk_widgets.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

// The page's left and right margins.
constexpr int kSideMargins = 26 + 26;
// Both limits are inclusive and apply to the width left inside the side margins, not to the page's
// full width.
constexpr int kNarrowUpTo = 950;
constexpr int kMiddleUpTo = 1320;

// Nearest integer, halves up.
int round_half_up(double value)
{
    // Adding 0.5 before the floor sends 154.5 to 155; floor rather than a plain cast keeps the
    // rule for negatives too, so -2.5 becomes -2.
    return int(std::floor(value + 0.5));
}

// Undoes setFixedWidth, which pins the minimum and the maximum alike. Both have to be reset, or
// the column would keep its width from the previous class.
void release_width(QWidget* widget)
{
    widget->setMinimumWidth(0);
    widget->setMaximumWidth(QWIDGETSIZE_MAX);
}

// The same for setFixedHeight, for columns whose height is left to the grid again.
void release_height(QWidget* widget)
{
    widget->setMinimumHeight(0);
    widget->setMaximumHeight(QWIDGETSIZE_MAX);
}

}  // namespace

// With 52 px of margins, a page up to 1002 px wide is Narrow (950 inside), 1003 to 1372 is Middle
// and 1373 upwards is Wide.
CloudDiskPage::WidthClass CloudDiskPage::width_class_for(int page_width)
{
    const int inner = page_width - kSideMargins;
    if (inner <= kNarrowUpTo)
        return WidthClass::Narrow;
    return inner <= kMiddleUpTo ? WidthClass::Middle : WidthClass::Wide;
}

CloudDiskPage::WidthClass CloudDiskPage::width_class() const
{
    return width_class_for(width());
}

void CloudDiskPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const WidthClass size_class = width_class();
    const bool narrow = size_class == WidthClass::Narrow;
    // The overlay is given the page's whole rectangle by hand, so it has to follow each resize.
    drop_overlay_->setGeometry(rect());

    // Left column: free in Narrow, where it takes a row of its own, 246 px in Wide and 224 px in
    // Middle. The right column is fixed only in Wide, because in the other classes it spans the
    // full width of its row.
    if (narrow)
        release_width(left_);
    else
        left_->setFixedWidth(size_class == WidthClass::Wide ? 246 : 224);
    place_body_columns(size_class);
    if (size_class == WidthClass::Wide)
        right_->setFixedWidth(285);
    else
        release_width(right_);
    fit_side_heights();
    // The header has two arrangements only, so a change between Middle and Wide leaves it alone.
    // The flag is what remembers which one is in place.
    if (narrow != narrow_layout_) {
        narrow_layout_ = narrow;
        place_header(narrow);
    }
    // Any resize, a height-only one too, moves the page's bottom edge.
    place_dock();

    // Once the resize has settled: the file grid's columns and the toast.
    QPointer<CloudDiskPage> self(this);
    // The zero timer runs on a later turn of the event loop, when the column count can be taken
    // from the new geometry. The file view is rebuilt only if that count differs from the one it
    // was built with, which keeps a drag of the window edge cheap.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (self->grid_column_count() != self->grid_columns_)
            self->rebuild_file_view();
        if (self->toast_->isVisible())
            self->place_toast();
    });
}

void CloudDiskPage::place_body_columns(WidthClass size_class)
{
    const bool narrow = size_class == WidthClass::Narrow;
    // removeWidget only takes a column out of the grid; the widget stays alive with its parent and
    // is added again below.
    for (QWidget* column : {static_cast<QWidget*>(left_), static_cast<QWidget*>(main_), right_})
        body_->removeWidget(column);
    // A grid keeps its stretch factors after its items have gone. Without this reset, the stretch
    // Narrow puts on row 1 would still claim height in Wide and Middle.
    for (int row = 0; row < 3; ++row)
        body_->setRowStretch(row, 0);
    // Spare width goes to the file area: column 1 when it stands beside the left column, column 0
    // when everything is stacked.
    body_->setColumnStretch(0, narrow ? 1 : 0);
    body_->setColumnStretch(1, narrow ? 0 : 1);
    switch (size_class) {
    case WidthClass::Wide:
        body_->addWidget(left_, 0, 0);
        body_->addWidget(main_, 0, 1);
        body_->addWidget(right_, 0, 2);
        body_->setRowStretch(0, 1);
        break;
    case WidthClass::Middle:
        body_->addWidget(left_, 0, 0);
        body_->addWidget(main_, 0, 1);
        // Row 1, spanning both columns, puts the right column underneath the other two. Row 0
        // takes the spare height, while fit_side_heights fixes the height of this row's widget.
        body_->addWidget(right_, 1, 0, 1, 2);
        body_->setRowStretch(0, 1);
        break;
    case WidthClass::Narrow:
        body_->addWidget(left_, 0, 0);
        body_->addWidget(main_, 1, 0);
        body_->addWidget(right_, 2, 0);
        // The file area is the middle row here, so the stretch moves to row 1.
        body_->setRowStretch(1, 1);
        break;
    }
}

void CloudDiskPage::place_header(bool narrow)
{
    for (QWidget* cell : {title_block_, static_cast<QWidget*>(search_), static_cast<QWidget*>(views_),
                          static_cast<QWidget*>(upload_)})
        header_->removeWidget(cell);
    // Cleared for the same reason as the body's rows: the stretching column is 0 in one
    // arrangement and 1 in the other.
    for (int column = 0; column < 4; ++column)
        header_->setColumnStretch(column, 0);
    // Two rows: the title over all three columns, then search, view switch and upload below it. In
    // both arrangements the search field sits in the stretching column.
    if (narrow) {
        header_->setColumnStretch(0, 1);
        header_->addWidget(title_block_, 0, 0, 1, 3, Qt::AlignVCenter);
        header_->addWidget(search_, 1, 0, Qt::AlignVCenter);
        header_->addWidget(views_, 1, 1, Qt::AlignVCenter);
        header_->addWidget(upload_, 1, 2, Qt::AlignVCenter);
    } else {
        header_->setColumnStretch(1, 1);
        header_->addWidget(title_block_, 0, 0, Qt::AlignVCenter);
        header_->addWidget(search_, 0, 1, Qt::AlignVCenter);
        header_->addWidget(views_, 0, 2, Qt::AlignVCenter);
        header_->addWidget(upload_, 0, 3, Qt::AlignVCenter);
    }

    // Side by side when narrow: the categories beside the storage gauge.
    locations_->setDirection(narrow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // In Narrow the left column's height comes from fit_side_heights, so the policy must not ask
    // for more; otherwise it fills the height of its row.
    left_->setSizePolicy(QSizePolicy::Preferred, narrow ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // Side by side, the two blocks keep their preferred widths instead of sharing the space. They
    // may then be wider than the column, which is why the horizontal scroll bar is allowed only in
    // this class.
    const QSizePolicy::Policy across = narrow ? QSizePolicy::Fixed : QSizePolicy::Preferred;
    categories_->setSizePolicy(across, QSizePolicy::Preferred);
    storage_frame_->setSizePolicy(across, QSizePolicy::Preferred);
    left_->setHorizontalScrollBarPolicy(narrow ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    left_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Sets the side columns' heights as shares of the scroll viewport's height. It runs on each page
// resize and, through eventFilter, when the viewport alone changes size.
void CloudDiskPage::fit_side_heights()
{
    if (!right_ || !body_scroll_)
        return;
    const int h = body_scroll_->viewport()->height();
    switch (width_class()) {
    case WidthClass::Wide:
        release_height(right_);
        release_height(left_);
        break;
    case WidthClass::Middle:
        // A share with a floor of 185 px: a viewport 600 px high gives 180, raised to 185, and one
        // of 700 px gives 210.
        right_->setFixedHeight(std::max(185, round_half_up(0.3 * h)));
        release_height(left_);
        break;
    case WidthClass::Narrow:
        right_->setFixedHeight(std::max(185, round_half_up(0.25 * h)));
        // No floor on this one: at 600 px the left column gets 150 px while the right one is held
        // at 185.
        left_->setFixedHeight(round_half_up(0.25 * h));
        break;
    }
}

bool CloudDiskPage::eventFilter(QObject* watched, QEvent* event)
{
    if (body_scroll_ && watched == body_scroll_->viewport() && event->type() == QEvent::Resize)
        fit_side_heights();
    // The event is only observed; passing it on lets the viewport handle its own resize as usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace orvane::ui
