/*
 * Measures and places a wrapping row of items with a single pass, do_layout. heightForWidth runs
 * it as a dry run and setGeometry runs it again to move the items, so the height reported for a
 * width matches the rows placed at it. The layout owns what addItem appends; takeAt hands an item
 * back to the caller, and the destructor deletes whatever is left.
 */
#include "ui/commerce/filter_flow.h"

#include <QWidget>

#include <algorithm>

namespace orvane::ui {

FilterFlow::FilterFlow(QWidget* parent, int spacing)
    : QLayout(parent)
    , gap_(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FilterFlow::~FilterFlow()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FilterFlow::addItem(QLayoutItem* item)
{
    items_.append(item);
    invalidate();
}

QLayoutItem* FilterFlow::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FilterFlow::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

QSize FilterFlow::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    width += gap_ * std::max(0, static_cast<int>(items_.size()) - 1);
    return QSize(std::max(0, width), height);
}

QSize FilterFlow::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : items_)
        size = size.expandedTo(item->minimumSize());
    return size;
}

int FilterFlow::heightForWidth(int width) const
{
    return do_layout(QRect(0, 0, width, 0), false);
}

void FilterFlow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    do_layout(rect, true);
}

int FilterFlow::do_layout(const QRect& rect, bool apply) const
{
    int x = rect.left();
    int y = rect.top();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        QSize size = item->sizeHint();
        // An item wider than the whole line is cut to the line's width, and its height is then
        // asked for that reduced width.
        size.setWidth(std::min(size.width(), rect.width()));
        if (item->hasHeightForWidth())
            size.setHeight(item->heightForWidth(size.width()));
        if (x > rect.left() && x + size.width() > rect.right() + 1) {
            x = rect.left();
            y += line_height + gap_;
            line_height = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + gap_;
        line_height = std::max(line_height, size.height());
    }
    return y + line_height - rect.top();
}

}  // namespace orvane::ui
