/*
 * Keeps a row's selected state in a dynamic property and derives its text colour and plate from
 * it. set_selected writes the property, Qt answers with a DynamicPropertyChange event, and event()
 * restyles and repaints, so code that sets the property directly takes the same path. Hover is not
 * stored: enter and leave request a repaint, and paintEvent asks underMouse().
 */
#include "ui/components/list_row.h"

#include "ui/components/plates.h"
#include "ui/components/typography.h"

#include <QDynamicPropertyChangeEvent>
#include <QPainter>
#include <QVariant>

namespace orvane::ui::components {

namespace {
const char kSelected[] = "selected";
}

ListRow::ListRow(QWidget* parent) : QFrame(parent)
{
    restyle();
}

ListRow::~ListRow() = default;

void ListRow::set_selected(bool selected)
{
    setProperty(kSelected, selected);
    update();
}

bool ListRow::is_selected() const
{
    return property(kSelected).toBool();
}

void ListRow::restyle()
{
    setFont(make_ui_font(this, 12.5, kWeightNormal));
    QPalette palette = this->palette();
    // QPalette::All gives the disabled and inactive groups the same colour.
    palette.setBrush(QPalette::All, QPalette::WindowText, QColor(is_selected() ? "#111111" : "#6b6b6b"));
    setPalette(palette);
}

bool ListRow::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kSelected) {
        restyle();
        update();
    }
    return QFrame::event(event);
}

void ListRow::enterEvent(QEvent* event)
{
    QFrame::enterEvent(event);
    update();
}

void ListRow::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    update();
}

void ListRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint_row_background(painter, rect(), is_selected(), underMouse());
}

}  // namespace orvane::ui::components
