/*
 * Builds the modal-looking card shared by the sharing forms, along with its duration row and its
 * bottom buttons. A form creates the overlay, adds its rows to the panel's layout and calls
 * add_overlay_actions() last, because that call measures the finished content and shows it. From
 * then on a filter on the host keeps the layer and panel fitted to the host's size. The duration
 * field carries its limits as enabled flags in its item model, and its popup reads them back each
 * time it is prepared.
 */
#include "ui/shares/share_overlay.h"

#include "app/application/host_window.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/design_px.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/opacity_effect.h"
#include "ui/components/typography.h"
#include "ui/components/window_coordinates.h"
#include "ui/shares/share_text.h"
#include "ui/shares/share_time.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>

#include <cmath>

namespace orvane::ui {

using components::Button;
using components::ChoiceCard;

namespace {

const QColor kDim(17, 17, 17, 77);

// Halves go towards the larger number: 2.5 gives 3 and -2.5 gives -2.
int round_half_up(double x) { return int(std::floor(x + 0.5)); }

}  // namespace

ShareOverlay::ShareOverlay(QWidget* host, const QString& prefix, const QString& title, int design_width)
    : QWidget(host), host_(host), prefix_(prefix), design_width_(design_width)
{
    setObjectName(prefix + QStringLiteral("Overlay"));
    setFocusPolicy(Qt::StrongFocus);
    // Without a host there is nothing to cover or follow, and the overlay keeps its default
    // geometry.
    if (host) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }

    panel_ = new ChoiceCard(12, 0, this);
    panel_->setObjectName(prefix + QStringLiteral("Panel"));
    panel_->set_border_color(QColor(QStringLiteral("#dcdcdc")));
    auto* shadow = new components::DropShadowEffect(panel_);
    shadow->setOffset(0, 32);
    shadow->setBlurRadius(84);
    shadow->setColor(kDim);
    panel_->setGraphicsEffect(shadow);

    layout_ = new QVBoxLayout(panel_);
    layout_->setContentsMargins(29, 24, 29, 21);
    layout_->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(make_share_label(panel_, title, 15, QStringLiteral("#111111"), components::kWeightSemiBold, true));
    header->addStretch(1);
    auto* close = new Button(QStringLiteral("✕"), 4, panel_);
    close->setObjectName(prefix + QStringLiteral("Close"));
    close->set_font_size(15);
    connect(close, &QPushButton::clicked, this, &ShareOverlay::dismiss);
    header->addWidget(close);
    layout_->addLayout(header);
    layout_->addSpacing(18);
}

ShareOverlay::~ShareOverlay()
{
    // The guarded pointer is null when the overlay is being deleted as part of its host's own
    // destruction.
    if (host_)
        host_->removeEventFilter(this);
}

void ShareOverlay::dismiss()
{
    hide();
    deleteLater();
}

// Needs the rows in place, since most forms take their height from the content. A design width of
// 430 becomes 568 (567.6 rounded), and in a host 1000 wide the panel starts at x = 216. The grant
// form instead is capped at 818 high and keeps 53 pixels of the host free in both directions.
void ShareOverlay::fit_panel()
{
    const bool grant = objectName() == QLatin1String("shareGrantOverlay");
    const int design = round_half_up(design_width_ * 1.32);
    const int w = grant ? std::min(width() - 53, design) : design;
    // The width is fixed before the height is asked for, because wrapped message text grows taller
    // as the panel gets narrower.
    panel_->setFixedWidth(w);
    layout_->activate();
    int h = 0;
    if (grant)
        h = std::min(height() - 53, 818);
    else if (layout_->hasHeightForWidth())
        h = layout_->heightForWidth(w);
    else
        h = panel_->sizeHint().height();
    panel_->setFixedHeight(h);
    panel_->move((width() - w) / 2, (height() - h) / 2);
}

bool ShareOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_ && event->type() == QEvent::Resize) {
        // The layer takes the new size first, as fit_panel() centres the panel by the overlay's
        // own width and height.
        setGeometry(host_->rect());
        fit_panel();
    }
    // The event is only observed, so the host still handles its own resize.
    return false;
}

void ShareOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kDim);
}

void ShareOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- duration chooser --------------------------------------------------------

bool ShareDurationField::item_enabled(int index) const
{
    // An index outside the list, or a model of another type, counts as disabled.
    const auto* items = qobject_cast<const QStandardItemModel*>(model());
    const QStandardItem* item = items ? items->item(index) : nullptr;
    return item && item->isEnabled();
}

void ShareDurationField::prepare_popup(QWidget* popup)
{
    auto* menu = qobject_cast<components::Menu*>(popup);
    if (!menu)
        return;
    if (objectName() == QLatin1String("shareGrantDuration") && menu->body) {
        // Upward: the list's panel ends where the field begins.
        QWidget* top = window();
        QWidget* native = host_window(this);
        const QRectF top_on_window = map_rect_to_window(top);
        // The top widget may be drawn scaled on the native window, so the menu's own measures are
        // multiplied by this ratio. Drawn 500 wide for a width of 400, it is 1.25: a list ending
        // at 200 inside the menu reaches 250 down. With the field's top at 700 on screen, the menu
        // moves to y = 450. A zero width falls back to 1.
        const double k = top->width() > 0 ? top_on_window.width() / top->width() : 1.0;
        const double origin_y = native ? native->mapToGlobal(QPoint(0, 0)).y() : 0;
        const QRect body = menu->body->geometry();
        const int y = qRound(map_rect_to_window(this).top() + origin_y - k * (body.y() + body.height()));
        menu->move(menu->x(), y);
    }
    for (int i = 0; i < menu->entries.size(); ++i) {
        QPushButton* entry = menu->entries[i];
        entry->setToolTip(QString());
        // Entry i of the menu stands for item i of the model, so both must keep the same order.
        const bool enabled = item_enabled(i);
        entry->setEnabled(enabled);
        if (!enabled) {
            auto* fade = new components::OpacityEffect(entry);
            fade->setOpacity(0.4);
            entry->setGraphicsEffect(fade);
        }
    }
}

ShareDurationField* add_duration_row(ShareOverlay* overlay, const QString& prefix, const QString& label_text,
                                     std::int64_t allowed_seconds)
{
    QWidget* panel = overlay->panel();
    overlay->layout()->addSpacing(13);
    auto* row = new QHBoxLayout;
    row->setSpacing(13);
    QLabel* label = make_share_label(panel, label_text, 12.5, QStringLiteral("#6b6b6b"), components::kWeightNormal, true);
    label->setFixedWidth(87);
    row->addWidget(label);

    auto* field = new ShareDurationField(panel);
    field->setObjectName(prefix + QStringLiteral("Duration"));
    for (int i = 0; i < kShareDurationCount; ++i)
        field->addItem(QString::fromUtf8(share_duration(i).text));
    auto* items = qobject_cast<QStandardItemModel*>(field->model());
    for (int i = 0; i < kShareDurationCount; ++i) {
        // A duration exactly as long as the allowance is still enabled.
        if (QStandardItem* item = items ? items->item(i) : nullptr)
            item->setEnabled(allowed_seconds >= share_duration(i).seconds());
    }
    // Chosen explicitly because disabling an item doesn't deselect it. An allowance of 100000
    // seconds selects 1 day, 30000 selects 6 hours, and 3600 selects nothing (-1), which the
    // caller has to handle on confirm.
    field->setCurrentIndex(allowed_seconds >= share_duration(1).seconds()   ? 1
                           : allowed_seconds >= share_duration(0).seconds() ? 0
                                                                            : -1);
    field->setFixedHeight(qRound(components::scale_design_px(17.5) + 2 * components::scale_design_px(8) + 2));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, QColor(QStringLiteral("#111111")));
    field->setPalette(palette);
    row->addWidget(field, 1);
    overlay->layout()->addLayout(row);
    return field;
}

// Call this after the form's last row: fit_panel() measures what is in the layout, and rows added
// later would not be counted. The confirm button comes back without a click handler, so connecting
// it is up to the caller.
Button* add_overlay_actions(ShareOverlay* overlay, const QString& prefix, const QString& confirm_text)
{
    QWidget* panel = overlay->panel();
    overlay->layout()->addSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addStretch(1);
    auto* cancel = new Button(QStringLiteral("取消"), 1, panel);
    cancel->setObjectName(prefix + QStringLiteral("Cancel"));
    QObject::connect(cancel, &QPushButton::clicked, overlay, &ShareOverlay::dismiss);
    row->addWidget(cancel);
    auto* confirm = new Button(confirm_text, 0, panel);
    confirm->setObjectName(prefix + QStringLiteral("Confirm"));
    row->addWidget(confirm);
    overlay->layout()->addLayout(row);
    overlay->set_confirm_button(confirm);
    // Fitted before it is shown, so the panel first appears at its final size and place.
    overlay->fit_panel();
    overlay->show();
    overlay->raise();
    // The form takes the keys at once: its window comes to the front and is
    // activated (the caller focuses its first field).
    if (QWidget* native = host_window(overlay)) {
        native->raise();
        native->activateWindow();
    }
    return confirm;
}

}  // namespace orvane::ui
