// The announcement bar over the grid: the service's one-line notice.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"

#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>

#include <algorithm>

namespace orvane::ui {

void DeviceWall::fetch_announcement()
{
    if (!api_)
        return;
    QPointer<DeviceWall> self(this);
    api_->fetch_announcement(session_, [self](std::string content, std::string error) {
        if (self)
            self->apply_announcement(content, error);
    });
}

void DeviceWall::apply_announcement(const std::string& content, const std::string& error)
{
    if (!error.empty()) {
        qWarning().noquote() << "[wall] load announcement failed:" << QString::fromStdString(error);
        return;
    }
    const QString text = QString::fromStdString(content).trimmed();
    if (text.isEmpty() || !announcement_label_)
        return;
    announcement_text_ = text;
    // The kit's tooltip balloon and the label both show plain text, so the
    // service's text never renders as markup.
    announcement_label_->setToolTip(text);
    announcement_label_->setText(text);
    if (announcement_bar_ && announcement_bar_->isHidden())
        announcement_bar_->show();
    elide_announcement();
}

void DeviceWall::elide_announcement()
{
    if (!announcement_label_ || announcement_text_.isEmpty())
        return;
    // The label is as wide as its (elided) text at most, so the room it may
    // grow into is the bar's trailing stretch: elide to both, so that the
    // whole text comes back once the toolbar widens again.
    int width = announcement_label_->width();
    if (announcement_bar_ && announcement_bar_->layout()) {
        QLayout* bar_layout = announcement_bar_->layout();
        QLayoutItem* tail = bar_layout->itemAt(bar_layout->count() - 1);
        if (tail && tail->spacerItem() && announcement_bar_->isVisible())
            width += tail->geometry().width();
    }
    width = std::max(width, 80);
    const QString elided = announcement_label_->fontMetrics().elidedText(announcement_text_, Qt::ElideRight, width);
    if (announcement_label_->text() != elided)
        announcement_label_->setText(elided);
}

}  // namespace orvane::ui
