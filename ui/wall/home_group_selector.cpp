#include "ui/wall/home_group_selector.h"

#include "ui/components/context_menu.h"
#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"
#include "ui/components/window_coordinates.h"
#include "ui/wall/wall_paint.h"

#include <QAction>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <cmath>

namespace orvane::ui {

using components::scale_design_px;

namespace {

double s(double design)
{
    return scale_design_px(design);
}

// The content column of the sidebar on the window grid: its left and right
// edges (window x).
double column_left()
{
    return s(76) + 1 + s(14);
}

double column_right()
{
    return s(76) + s(262) - s(14);
}

}  // namespace

// --- HomeGroupSelector ---------------------------------------------------------

HomeGroupSelector::HomeGroupSelector(QWidget* parent) : components::ComboBox(parent)
{
    set_borderless(true);
    update();
}

HomeGroupSelector::~HomeGroupSelector() = default;

double HomeGroupSelector::window_text_left() const
{
    // Where the tick-all box's "全选" column ends: its indent, circle, gap and
    // text, its right padding, the row's 1 px spacing and the field padding.
    const QRawFont raw = components::ui_raw_font(font(), this);
    return s(76) + 1 + s(14) + s(11) + s(12) + s(5) + components::text_advance(raw, QStringLiteral("全选")) + s(11) +
           1 + s(10);
}

double HomeGroupSelector::window_text_baseline() const
{
    // Below the search field (its line plus padding and border) and the row gap.
    const QRawFont raw = components::ui_raw_font(font(), this);
    const double ascent = std::round(raw.ascent());
    const double field = ascent + std::round(raw.descent()) + std::round(raw.leading()) + 2 * s(8) + 2;
    return std::round(s(14) + s(40) + 1 + field + s(8) + 1 + s(7)) + ascent;
}

QRectF HomeGroupSelector::chevron_rect() const
{
    const double side = s(12);
    QWidget* parent = parentWidget();
    const double parent_x = parent ? window_origin(parent).x() : 0;
    const double parent_height = parent ? parent->height() : height();
    const double x = s(76) + 1 + s(262) - 1 - s(14) - parent_x - (s(10) + 1 + s(12)) - pos().x();
    const double y = (parent_height - side) * 0.5 - pos().y();
    return QRectF(x, y, side, side);
}

void HomeGroupSelector::paintEvent(QPaintEvent* event)
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);

    const double left = window_text_left();
    const double baseline = window_text_baseline();
    setProperty("homeCssTextLeft", left);
    setProperty("homeCssTextBaseline", baseline);
    set_text_placement(QPointF(left, baseline) - window_origin(this), field.width());
    set_chevron_rect(chevron_rect());
    components::ComboBox::paintEvent(event);
}

void HomeGroupSelector::showPopup()
{
    if (open_popup_ || count() == 0)
        return;
    QStringList texts;
    // The entries' groups: the list may be refilled while the popup runs,
    // so what it returns is resolved by id afterwards, not by position.
    QStringList ids;
    for (int i = 0; i < count(); ++i) {
        texts.append(itemText(i));
        ids.append(itemData(i, Qt::UserRole).toString());
    }
    const int entries = count();

    QPointer<HomeGroupSelector> self(this);
    QPointer<HomeGroupPopup> popup = new HomeGroupPopup(this, texts, currentIndex(), entries);
    open_popup_ = popup;
    if (popup_opened)
        popup_opened(popup.data());
    // The handler may have taken the selector, and the popup with it.
    if (!self || !popup)
        return;
    const int result = popup->exec();
    if (!self)
        return;  // the popup went with the selector: nothing to write back
    int action = -1;
    int index = -1;
    if (popup) {
        action = popup->context_action();
        index = popup->context_index();
        delete popup.data();
    }
    QComboBox::hidePopup();
    // Where an entry of the popup stands in the list now; -1 when its group
    // is no longer listed.
    const auto now_at = [this, &ids](int entry) {
        if (entry < 0 || entry >= ids.size())
            return -1;
        // "全部分组" is always the first entry.
        return ids[entry].isEmpty() ? (count() > 0 ? 0 : -1) : findData(ids[entry], Qt::UserRole);
    };
    if (result >= 1 && result <= entries) {
        const int chosen = now_at(result - 1);
        if (chosen >= 0)
            setCurrentIndex(chosen);
    } else if (action >= 0 && group_action_requested) {
        // Creating needs no entry; renaming or deleting a group that went
        // away meanwhile does nothing.
        const int entry = now_at(index);
        if (action != 0 && index >= 0 && entry < 0)
            return;
        // A copy: the handler may replace the callable or end the selector.
        const auto requested = group_action_requested;
        requested(action, entry);
    }
}

void HomeGroupSelector::hidePopup()
{
    if (open_popup_)
        open_popup_->reject();
    QComboBox::hidePopup();
}

// --- HomeGroupPopup ------------------------------------------------------------

QPoint HomeGroupPopup::window_anchor()
{
    return QPoint(int(std::lround(column_left())), int(std::lround(s(96) + s(40) + 1)));
}

int HomeGroupPopup::panel_width()
{
    return int(std::lround(column_right())) - int(std::lround(column_left()));
}

namespace {

// The window point in global coordinates, through a window canvas when the
// selector's window is shown scaled inside one.
QPoint global_anchor(QWidget* selector)
{
    QWidget* window = selector->window();
    const QPoint point = HomeGroupPopup::window_anchor();
    const QRectF on_screen = map_rect_to_screen(window);
    if (on_screen.isEmpty() || window->width() <= 0)
        return window->mapToGlobal(point);
    const double k = on_screen.width() / window->width();
    return QPoint(qRound(on_screen.left() + point.x() * k), qRound(on_screen.top() + point.y() * k));
}

}  // namespace

HomeGroupPopup::HomeGroupPopup(HomeGroupSelector* selector, const QStringList& texts, int current, int)
    : components::Menu(selector, texts, current, global_anchor(selector), panel_width(), -1, true)
{
    decorate_entries();
    // The group menu runs from the next turn of the popup's loop, not inside
    // the right click's delivery: whatever ends the popup meanwhile (its
    // selector deleted) leaves no entry widget under a running handler.
    const auto request_menu = [this](int index, const QPoint& global_point) {
        QTimer::singleShot(0, this, [this, index, global_point] { show_group_menu(index, global_point); });
    };
    for (int i = 0; i < entries.size(); ++i) {
        QPushButton* entry = entries[i];
        entry->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(entry, &QWidget::customContextMenuRequested, this,
                [entry, i, request_menu](const QPoint& pos) { request_menu(i, entry->mapToGlobal(pos)); });
    }
    body->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(body, &QWidget::customContextMenuRequested, this,
            [this, request_menu](const QPoint& pos) { request_menu(-1, body->mapToGlobal(pos)); });
}

HomeGroupPopup::~HomeGroupPopup() = default;

void HomeGroupPopup::decorate_entries()
{
    setObjectName(QStringLiteral("homeGroupPopup"));
    body->setObjectName(QStringLiteral("homeGroupPopupBody"));
    for (int i = 0; i < entries.size(); ++i) {
        QPushButton* entry = entries[i];
        entry->setObjectName(QStringLiteral("homeGroupPopupEntry"));
        entry->setProperty("groupOrdinal", i + 1);
        const bool selected = entry->property("groupSelected").toBool();
        entry->setFont(components::make_ui_font(entry, 12.5,
                                                selected ? components::kWeightSemiBold : components::kWeightNormal));
    }
}

void HomeGroupPopup::show_group_menu(int index, const QPoint& global_point)
{
    QPointer<HomeGroupPopup> self(this);
    auto* menu = new components::ContextMenu(this);
    QAction* create = menu->add_entry(QStringLiteral("新建分组"));
    QAction* rename = nullptr;
    QAction* remove = nullptr;
    if (index > 0) {
        menu->add_separator();
        rename = menu->add_entry(QStringLiteral("重命名分组"));
        remove = menu->add_entry(QStringLiteral("删除分组"));
    }
    QPointer<components::ContextMenu> guarded(menu);
    QAction* chosen = menu->popup(global_point);
    if (!self)
        return;  // the popup, and the menu with it, are gone
    int action = -1;
    if (chosen && chosen == create)
        action = 0;
    else if (chosen && chosen == rename)
        action = 1;
    else if (chosen && chosen == remove)
        action = 2;
    delete guarded.data();
    if (action < 0)
        return;
    context_action_ = action;
    context_index_ = index;
    done(0);
}

}  // namespace orvane::ui
