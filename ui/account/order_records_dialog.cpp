#include "ui/account/order_records_dialog.h"

#include "ui/components/window_canvas.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace orvane::ui {

OrderRecordsDialog::OrderRecordsDialog(QWidget* owner)
    : FormDialog(QStringLiteral("settingsOrder"), QStringLiteral("订单与续费记录"), owner, false)
{
    set_design_width(1200);
    fit_size();
    setAttribute(Qt::WA_DeleteOnClose, false);
}

OrderRecordsDialog::~OrderRecordsDialog() = default;

void OrderRecordsDialog::fit_size()
{
    const QSize canvas_size = canvas()->content_design_size();
    panel()->setFixedSize(std::min(std::max(canvas_size.width() - 32, 1), 1584),
                          std::min(std::max(canvas_size.height() - 32, 1), 766));
}

bool OrderRecordsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The base refits the panel's width to the owner and its window on their
    // resizes; the panel's own size comes after.
    const bool handled = FormDialog::eventFilter(watched, event);
    if ((watched == owner() || watched == host()) && event->type() == QEvent::Resize)
        fit_size();
    return handled;
}

}  // namespace orvane::ui
