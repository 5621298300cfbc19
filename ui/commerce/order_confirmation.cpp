// The order confirmation: a dimmed mask over the page's window and a card
// that repeats the order, its price and the payment method, and asks for
// the membership agreement before the payment dialog opens.
#include "ui/commerce/purchase_page.h"

#include "app/application/host_window.h"
#include "ui/commerce/payment_widgets.h"
#include "ui/commerce/purchase_rules.h"
#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/choice_card.h"
#include "ui/components/design_px.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/form_dialog.h"
#include "ui/components/legal_document_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/overlay_form.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui {

namespace {

// Upper limit for the card's width, applied in fit_surface; narrower windows get less.
constexpr int kSurfaceMaxWidth = 739;

// Written in design px; converted for the content's screen.
const char* const kConfirmationStyle = R"(
QLabel { font-weight: 400; color: #6b6b6b; font-size: 12.5px; }
#orderDialogTitle { color: #111111; font-size: 15px; font-weight: 700; }
#orderDialogConfiguration { color: #111111; font-size: 16px; font-weight: 600; }
#orderDialogDetail { color: #6b6b6b; font-size: 11.5px; font-weight: 400; }
#orderDialogRow QLabel { font-weight: 400; }
#orderDialogFieldLabel { color: #6b6b6b; }
#orderDialogWechatLabel { color: #111111; }
#orderDialogAmount { color: #111111; font-size: 21px; font-weight: 600; }
#orderDialogSubtotal { color: #111111; font-weight: 600; }
#orderDialogDivider { background: #e8e8e8; border: 0; }
#orderDialogTotal { border: 0; border-top: 1px solid #e8e8e8; }
#purchaseAgreementBlock QLabel { color: #6b6b6b; font-size: 11.5px; }
#purchaseOrderConfirmationContent { background: transparent; }
)";

// The card over the host window: a window-modal dialog whose content is
// laid out at the page window's size and scaled to the host.
class OrderConfirmationDialog : public QDialog {
public:
    // The dialog is parented to the host window, while its content is sized after the page's own
    // window. The two can differ in size, which is why both are kept.
    OrderConfirmationDialog(QWidget* page, QWidget* mask)
        : QDialog(host_window(page)), host_(host_window(page)), page_window_(page->window()), mask_(mask)
    {
        content_ = new QWidget;
        content_->setObjectName(QStringLiteral("purchaseOrderConfirmationContent"));
        content_->setAttribute(Qt::WA_TranslucentBackground);
        canvas_ = new WindowCanvas(content_, page_window_ ? page_window_->size() : QSize(), this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(canvas_);
        if (host_)
            host_->installEventFilter(this);
        // The page is not the dialog's parent, so its destruction would not take the dialog along
        // by itself. deleteLater leaves the deletion to the event loop instead of doing it inside
        // the page's destructor.
        connect(page, &QObject::destroyed, this, &QObject::deleteLater);
    }
    ~OrderConfirmationDialog() override
    {
        if (host_)
            host_->removeEventFilter(this);
    }

    QWidget* content() const { return content_; }

    // Brings dialog, canvas, mask and card in line with the current host size. It runs once before
    // the dialog is shown and again on each move or resize of the host, and does nothing once the
    // host is gone.
    void place_over_host()
    {
        if (!host_)
            return;
        // Taking over the host's margins keeps the canvas on the host's inner area, although the
        // dialog itself covers the whole host.
        layout()->setContentsMargins(host_->contentsMargins());
        // The content is laid out at the page window's size, not the host's; the host's size only
        // stands in when that window no longer exists.
        const QSize design = page_window_ ? page_window_->size() : host_->size();
        canvas_->set_content_design_size(design);
        setProperty("windowContentDesignSize", design);
        canvas_->update_scale();
        // The dialog is a top-level window, so its position has to be in screen coordinates. The
        // mask below is a child of the page's window and uses its parent's local rectangle
        // instead.
        setGeometry(QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()));
        if (mask_ && mask_->parentWidget())
            mask_->setGeometry(mask_->parentWidget()->rect());
        // The first call from open_order_confirmation comes before the card is built, so nothing
        // is found then and that function calls fit_surface itself. Later calls find the card by
        // its object name, which must therefore stay the same in both places.
        if (auto* surface = content_->findChild<QWidget*>(QStringLiteral("orderDialogSurface")))
            fit_surface(surface, design);
    }

    // Leaves 21 on each side, the margin of the content layout, so 42 in total. A window 700 wide
    // gives a card of 658; one 1000 wide would give 958 and is held at 739. The lower bound of 0
    // keeps tiny windows from producing negative sizes.
    static void fit_surface(QWidget* surface, const QSize& content)
    {
        surface->setFixedWidth(std::min(std::max(content.width() - 42, 0), kSurfaceMaxWidth));
        surface->setMaximumHeight(std::max(content.height() - 42, 0));
    }

    // Only follows the host and never swallows its events: the result is the base class's. Move
    // and Resize arrive after the geometry has changed, so the host's size is already the new one
    // here.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == host_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            place_over_host();
        return QDialog::eventFilter(watched, event);
    }

private:
    // Host, page window and mask are owned elsewhere and may be destroyed before the dialog.
    // QPointer turns null in that case, which is what the checks in place_over_host and the
    // destructor rely on.
    QPointer<QWidget> host_;
    QPointer<QWidget> page_window_;
    QPointer<QWidget> mask_;
    QWidget* content_ = nullptr;
    WindowCanvas* canvas_ = nullptr;
};

// Adds a one-pixel line with equal space on both sides, 18 + 1 + 18 = 37 in height altogether.
void add_order_divider(QVBoxLayout* layout, QWidget* parent)
{
    layout->addSpacing(18);
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("orderDialogDivider"));
    line->setFixedHeight(1);
    layout->addWidget(line);
    layout->addSpacing(18);
}

// Adds a label on the left and a value on the right. The separator goes above the row and is left
// out when `first` is set, so a group of rows has lines between them but none at its ends.
void add_order_row(QVBoxLayout* layout, QWidget* parent, const QString& label, const QString& value, bool first)
{
    if (!first) {
        auto* divider = new QFrame(parent);
        divider->setObjectName(QStringLiteral("orderDialogRowDivider"));
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background:#fafafa; border:0;"));
        layout->addWidget(divider);
    }
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("orderDialogRow"));
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 12, 0, 12);
    row_layout->setSpacing(24);
    auto* name = new components::LineLabel(label, row);
    name->setObjectName(QStringLiteral("orderDialogFieldLabel"));
    row_layout->addWidget(name, 0, Qt::AlignTop);
    auto* text = new components::ParagraphLabel(value, row);
    text->setObjectName(QStringLiteral("orderDialogFieldValue"));
    text->set_line_height(19.375);
    text->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // With no minimum width and the row's only stretch, the value takes the space the label leaves
    // and does not force the card wider.
    text->setMinimumWidth(0);
    row_layout->addWidget(text, 1);
    layout->addWidget(row);
}

// Opens the agreement with show(), so the call returns at once and the order dialog stays open
// behind it. Reading the text does not tick the box; the user still has to do that.
void open_member_agreement(QWidget* owner)
{
    auto* dialog = new components::LegalDocumentDialog(owner, QStringLiteral("user"), QStringLiteral("会员服务协议"),
                                                       QStringLiteral("返回订单"));
    dialog->show();
    dialog->raise();
    dialog->setFocus(Qt::OtherFocusReason);
}

// Sets the button's state and the hint explaining it together, so that the hint is there exactly
// while the button is disabled. Used for the starting state and for each change of the check box.
void set_pay_button_enabled(QAbstractButton* button, bool ticked)
{
    button->setEnabled(ticked);
    button->setToolTip(ticked ? QString() : QStringLiteral("请先阅读并勾选《会员服务协议》后再支付"));
}

}  // namespace

// Builds the mask and the dialog, wires them up and returns without waiting for an answer. The
// order of the steps matters: the checks come before any widget is created, and the window flags
// and modality are set before the dialog is shown.
void PurchasePage::open_order_confirmation()
{
    // A negative index means nothing is selected. An index alone is not enough, so the next check
    // also requires that both records can be found.
    if (selected_system_ < 0 || selected_package_ < 0)
        return;
    if (!selected_system_record() || !selected_package_record())
        return;
    // Mode 1 also needs at least one renewal id and all selected entries present; otherwise no
    // dialog opens.
    if (mode_ == 1 && (!all_selected_present_ || renewal_ids_.empty()))
        return;
    QWidget* window = this->window();

    // The mask is a child of the page's window and not of the dialog, so the dialog's end does not
    // remove it. The connections to `finished` and `destroyed` further down do that.
    auto* mask = new QWidget(window);
    mask->setObjectName(QStringLiteral("purchaseOrderMask"));
    mask->setAttribute(Qt::WA_StyledBackground);
    // An alpha of 77 out of 255 is about 30 percent, so the page stays readable underneath.
    mask->setStyleSheet(QStringLiteral("background:rgba(17,17,17,77);"));
    mask->setGeometry(window->rect());
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    mask->show();
    mask->raise();

    auto* dialog = new OrderConfirmationDialog(this, mask);
    dialog->setObjectName(QStringLiteral("purchaseOrderConfirmation"));
    // The dialog is never deleted by hand: closing it schedules its deletion, and its destruction
    // in turn removes the mask.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    // Carries the host's off-screen setting over, so that a host which is not shown on screen does
    // not bring up a visible dialog.
    if (QWidget* host = host_window(this))
        dialog->setAttribute(Qt::WA_DontShowOnScreen, host->testAttribute(Qt::WA_DontShowOnScreen));
    dialog->setWindowTitle(QStringLiteral("确认订单"));
    // Changing the flags of a visible window hides it, so this has to happen before show(). The
    // window system adds neither frame nor shadow; the card has its own border and shadow effect.
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // Blocks input to the page's host while the order is open, but leaves unrelated windows
    // usable. A change of modality takes effect only when the window is next shown.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->place_over_host();

    QWidget* content = dialog->content();
    content->setFont(components::make_ui_font(this, 12.5, components::kWeightNormal));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(21, 21, 21, 21);
    content_layout->setSpacing(0);
    // This stretch and the one after the row centre the card vertically; the two inside the row
    // centre it horizontally.
    content_layout->addStretch();
    auto* centre_row = new QHBoxLayout;
    centre_row->setContentsMargins(0, 0, 0, 0);
    centre_row->setSpacing(0);
    centre_row->addStretch();
    auto* surface = new components::ChoiceCard(12, 0, content);
    surface->setObjectName(QStringLiteral("orderDialogSurface"));
    surface->set_border_color(QColor("#dcdcdc"));
    // The width is the one set by fit_surface. Vertically the size hint is the upper limit, so the
    // card is no taller than its content and may shrink in a low window.
    surface->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    OrderConfirmationDialog::fit_surface(surface, window->size());
    auto* shadow = new components::DropShadowEffect(surface);
    shadow->setBlurRadius(84);
    shadow->setOffset(0, 32);
    shadow->setColor(QColor(17, 17, 17, 77));
    // The card takes ownership of the effect.
    surface->setGraphicsEffect(shadow);
    // The mask above dims the page inside its own window already.
    new components::OverlayForm(dialog, surface, components::scale_design_px(12), nullptr, QColor());
    centre_row->addWidget(surface);
    centre_row->addStretch();
    content_layout->addLayout(centre_row);
    content_layout->addStretch();
    auto* surface_layout = new QVBoxLayout(surface);
    surface_layout->setContentsMargins(29, 24, 29, 21);
    surface_layout->setSpacing(0);

    // The order is read once to fill the card, and nothing below refreshes the texts afterwards.
    // This copy is not passed on either: open_payment_dialog is called without arguments.
    const core::PurchaseRequest order = build_purchase_order();

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new components::LineLabel(QStringLiteral("确认订单"), surface);
    title->setObjectName(QStringLiteral("orderDialogTitle"));
    header->addWidget(title);
    header->addStretch();
    auto* close = new components::Button(QStringLiteral("✕"), components::ButtonSymbol, surface);
    close->setObjectName(QStringLiteral("orderDialogClose"));
    close->set_font_size(15);
    header->addWidget(close);
    surface_layout->addLayout(header);
    surface_layout->addSpacing(18);

    // Only the order's details scroll. Title, total, agreement and buttons are added to the card
    // outside this area, so they stay in view when a long renewal list does not fit.
    auto* body_scroll = new components::FormBodyScroll(surface);
    body_scroll->setObjectName(QStringLiteral("orderDialogBodyScroll"));
    body_scroll->setFrameShape(QFrame::NoFrame);
    // Makes the scroll area's size hint follow its body, so a short order gives a low card. The
    // minimum of 0 below lets the area shrink and scroll once the card reaches its height limit.
    body_scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    body_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_scroll->setMinimumSize(0, 0);
    auto* body = new QWidget;
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);
    QPalette white = body->palette();
    white.setBrush(QPalette::Window, QBrush(Qt::white));
    body->setPalette(white);
    body->setAutoFillBackground(true);
    // The body may be shorter than the viewport, so both get the same white and no differently
    // coloured strip shows below the body.
    body_scroll->viewport()->setPalette(white);

    auto* goods = new components::ChoiceCard(12, 0, body);
    goods->setObjectName(QStringLiteral("orderDialogGoods"));
    goods->set_fill_color(QColor("#fafafa"));
    goods->set_border_color(Qt::transparent);
    goods->setContentsMargins(0, 0, 0, 0);
    auto* goods_layout = new QVBoxLayout(goods);
    goods_layout->setContentsMargins(18, 16, 18, 16);
    goods_layout->setSpacing(5);
    const QString days = days_text(order.days);
    const QString order_title = QString::fromStdString(order.title);
    auto* configuration = new components::LineLabel(
        order.renew ? QStringLiteral("续费 %1 台设备").arg(order.quantity)
                    : QStringLiteral("%1 · %2").arg(selected_level_text(), selected_option_text()),
        goods);
    configuration->setObjectName(QStringLiteral("orderDialogConfiguration"));
    // Passing the texts to one arg() call replaces all places in a single pass, so a title that
    // itself contains "%2" is not filled in again. That overload takes strings only, hence
    // QString::number for the quantity.
    auto* detail = new components::LineLabel(
        order.renew ? QStringLiteral("%1（%2 天）· 在线支付").arg(order_title, days)
                    : QStringLiteral("%1（%2 天） · %3 台").arg(order_title, days, QString::number(order.quantity)),
        goods);
    detail->setObjectName(QStringLiteral("orderDialogDetail"));
    goods_layout->addWidget(configuration);
    goods_layout->addWidget(detail);
    body_layout->addWidget(goods);
    add_order_divider(body_layout, body);

    if (order.renew) {
        for (const core::PurchaseRenewalGroup& group : order.renewal_groups) {
            auto* row = new QFrame(body);
            row->setObjectName(QStringLiteral("orderDialogRenewRow"));
            auto* row_layout = new QHBoxLayout(row);
            row_layout->setContentsMargins(0, 8, 0, 8);
            row_layout->setSpacing(21);
            QString name;
            // Finds the system behind the renewal group by its id. When there is none, the name
            // stays empty but the row still appears with its count and price, so the rows continue
            // to add up.
            const auto system = std::find_if(candidates_.begin(), candidates_.end(),
                                             [&](const core::PurchaseSystem& s) { return s.id == group.package_id; });
            if (system != candidates_.end())
                name = QStringLiteral("%1 · %2").arg(QString::fromStdString(system->plan_level),
                                                     android_option_text(*system, vips_));
            auto* label = new components::LineLabel(name, row);
            label->setObjectName(QStringLiteral("orderDialogFieldLabel"));
            row_layout->addWidget(label, 1);
            const auto count = int(group.device_ids.size());
            // The unit price is derived from the group's total and is only for display. A total of
            // 100 for 3 devices shows as 3 × 33.33, while the subtotal beside it is printed from
            // the total itself and stays 100. An empty group gets 0 instead of a division by zero.
            const double unit = count > 0 ? group.total_price / count : 0;
            auto* quantity = new components::LineLabel(
                QStringLiteral("%1 台 × ¥%2").arg(count).arg(unit, 0, 'f', 2), row);
            quantity->setObjectName(QStringLiteral("orderDialogFieldLabel"));
            row_layout->addWidget(quantity);
            auto* subtotal = new components::LineLabel(amount_text(group.total_price), row);
            subtotal->setObjectName(QStringLiteral("orderDialogSubtotal"));
            // A common minimum width lines the subtotals up as a column, as long as none of them
            // needs more room.
            subtotal->setMinimumWidth(103);
            subtotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row_layout->addWidget(subtotal);
            body_layout->addWidget(row);
        }
    } else {
        add_order_row(body_layout, body, QStringLiteral("套餐金额"),
                      QStringLiteral("¥%1 × %2").arg(current_unit_price(), 0, 'f', 2).arg(order.quantity), true);
        add_order_row(body_layout, body, QStringLiteral("优惠券"), QStringLiteral("未使用"), false);
    }
    add_order_divider(body_layout, body);

    auto* payment_way = new QWidget(body);
    payment_way->setObjectName(QStringLiteral("orderDialogPaymentWay"));
    auto* way_layout = new QHBoxLayout(payment_way);
    way_layout->setContentsMargins(0, 0, 0, 18);
    way_layout->setSpacing(16);
    way_layout->addWidget(new components::LineLabel(QStringLiteral("支付方式"), payment_way));
    // The framed card only displays the payment method: it has no click handler, and the other
    // method's button is disabled, so no choice has to be read back when the user pays.
    auto* wechat = new components::ChoiceCard(9, 0, payment_way);
    wechat->setObjectName(QStringLiteral("orderDialogWechat"));
    wechat->set_border_color(QColor("#111111"));
    wechat->setFixedHeight(48);
    auto* wechat_layout = new QHBoxLayout(wechat);
    wechat_layout->setContentsMargins(16, 0, 16, 0);
    wechat_layout->setSpacing(11);
    auto* icon = new QLabel(wechat);
    icon->setFixedSize(26, 26);
    icon->setPixmap(wechat_pay_icon(26));
    wechat_layout->addWidget(icon);
    auto* wechat_label = new components::LineLabel(QStringLiteral("微信支付"), wechat);
    wechat_label->setObjectName(QStringLiteral("orderDialogWechatLabel"));
    wechat_layout->addWidget(wechat_label);
    wechat_layout->addStretch();
    way_layout->addWidget(wechat, 1);
    auto* alipay = new components::Button(QStringLiteral("支付宝（暂不支持）"), components::ButtonSecondary, payment_way);
    alipay->setObjectName(QStringLiteral("orderDialogAlipay"));
    alipay->setEnabled(false);
    alipay->setFixedHeight(48);
    way_layout->addWidget(alipay, 1);
    body_layout->addWidget(payment_way);

    auto* note = new components::ParagraphLabel(QStringLiteral("支付宝暂不支持，请使用微信支付。"), body);
    note->setFont(components::make_ui_font(note, 11.5, components::kWeightNormal));
    note->setStyleSheet(QStringLiteral("color:#9a9a9a;"));
    body_layout->addWidget(note);
    body_layout->addSpacing(18);
    // The body was created without a parent; the scroll area takes ownership here. This comes
    // after its layout is in place, because a layout added later would leave the body invisible.
    body_scroll->setWidget(body);
    // The stretch lets this part absorb changes in the card's height while the parts around it
    // keep theirs.
    surface_layout->addWidget(body_scroll, 1);

    surface_layout->addSpacing(3);
    auto* total = new QFrame(surface);
    total->setObjectName(QStringLiteral("orderDialogTotal"));
    auto* total_layout = new QHBoxLayout(total);
    total_layout->setContentsMargins(0, 18, 0, 0);
    auto* total_label = new components::LineLabel(QStringLiteral("应付金额"), total);
    total_label->setObjectName(QStringLiteral("orderDialogTotalLabel"));
    total_layout->addWidget(total_label);
    total_layout->addStretch();
    auto* amount = new components::LineLabel(amount_text(order.total_price), total);
    amount->setObjectName(QStringLiteral("orderDialogAmount"));
    total_layout->addWidget(amount);
    surface_layout->addWidget(total);
    surface_layout->addSpacing(18);

    auto* agreement = new QFrame(surface);
    agreement->setObjectName(QStringLiteral("purchaseAgreementBlock"));
    agreement->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* agreement_layout = new QHBoxLayout(agreement);
    agreement_layout->setContentsMargins(0, 0, 0, 0);
    agreement_layout->setSpacing(0);
    auto* check = new components::CheckBox(agreement, 11.5);
    check->setObjectName(QStringLiteral("purchaseAgreementCheck"));
    check->setText(QStringLiteral("我已阅读并同意"));
    agreement_layout->addWidget(check);
    agreement_layout->addSpacing(8);
    auto* link = new components::Button(QStringLiteral("《会员服务协议》"), components::ButtonText, agreement);
    link->setObjectName(QStringLiteral("purchaseAgreementLink"));
    link->set_font_size(11.5);
    link->set_text_color(QColor("#111111"));
    agreement_layout->addWidget(link);
    agreement_layout->addStretch();
    surface_layout->addWidget(agreement);

    surface_layout->addSpacing(16);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(13);
    footer->addStretch();
    auto* cancel = new components::Button(QStringLiteral("取消"), components::ButtonSecondary, surface);
    cancel->setObjectName(QStringLiteral("orderDialogCancel"));
    footer->addWidget(cancel);
    auto* pay = new components::Button(QStringLiteral("确认支付"), components::ButtonPrimary, surface);
    pay->setObjectName(QStringLiteral("orderDialogPay"));
    // `toggled` fires only on a change, so the state that matches the unticked box has to be set
    // by hand.
    set_pay_button_enabled(pay, false);
    footer->addWidget(pay);
    surface_layout->addLayout(footer);

    // The sheet selects by the object names given above, so renaming a widget silently drops its
    // look. It is scaled for the content's DPI at this moment.
    content->setStyleSheet(components::scale_style_sheet(QString::fromUtf8(kConfirmationStyle), content->logicalDpiX()));

    // Guards the page for the pay handler, whose connection belongs to the dialog and does not end
    // with the page.
    QPointer<PurchasePage> page(this);
    connect(check, &QAbstractButton::toggled, pay, [pay](bool ticked) { set_pay_button_enabled(pay, ticked); });
    connect(link, &QPushButton::clicked, dialog, [dialog] { open_member_agreement(dialog); });
    // Hides the mask as soon as the dialog finishes, since the dialog itself is deleted later. The
    // next connection deletes the mask, and also covers a dialog destroyed without finishing, as
    // happens when the page goes away.
    connect(dialog, &QDialog::finished, mask, &QWidget::hide);
    connect(dialog, &QObject::destroyed, mask, &QObject::deleteLater);
    // The cross and the cancel button both reject, as Escape does in a QDialog, so each of them
    // ends in `finished` without opening the payment.
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(pay, &QPushButton::clicked, dialog, [dialog, check, page] {
        // Checks the box itself and not the button's state, so payment needs the tick however the
        // click came about. Without it the focus moves to the box and the dialog stays open.
        if (!check->isChecked()) {
            check->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Accepting first closes this dialog and hides the mask before the payment dialog opens.
        // The deletion is only scheduled here, so the dialog is still there while the handler
        // finishes.
        dialog->accept();
        if (page)
            page->open_payment_dialog();
    });
    dialog->show();
}

}  // namespace orvane::ui
