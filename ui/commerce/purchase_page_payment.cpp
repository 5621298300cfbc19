// The payment dialog of the purchase page: creates the order on the
// service, shows its QR code with a countdown on the service's clock, polls
// the order every 2 s and ends in a receipt or a retry that fits the failure.
#include "ui/commerce/purchase_page.h"

#include "transport/api/real_api_client.h"
#include "ui/commerce/payment_qr.h"
#include "ui/commerce/payment_widgets.h"
#include "ui/commerce/purchase_payment_dialog.h"
#include "ui/commerce/purchase_rules.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui {

namespace {

constexpr int kPollMs = 2000;
// Fits the 222 px frame, whose margins of 11 px on each side leave 200.
constexpr int kQrSide = 198;

// Selects the look of a receipt row: bold normal text, a larger amount with more padding, or small
// grey details.
enum ReceiptVariant { ReceiptMain, ReceiptEmphasised, ReceiptSecondary };

int design_rounded(double design_px)
{
    // Adding 0.5 before the cut rounds non-negative sizes to the nearest pixel: a scaled 9.6
    // becomes 10 and 9.4 becomes 9.
    return int(design_px * components::kDesignScale + 0.5);
}

QLabel* wechat_icon_label(QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setFixedSize(21, 21);
    icon->setPixmap(wechat_pay_icon(21));
    return icon;
}

QString label_style(const QString& colour, const QWidget* widget, double design_px, int weight)
{
    return QStringLiteral("QLabel { color:%1; %2 }").arg(colour, components::ui_font_css(widget, design_px, weight));
}

// Unreadable or empty text gives an invalid QDateTime, so callers have to test isValid before they
// calculate with it.
QDateTime parse_service_time(const std::string& text)
{
    return QDateTime::fromString(QString::fromStdString(text).trimmed(), Qt::ISODateWithMs);
}

// Milliseconds since the first call, independent of changes to the system's date and time. Only
// differences between two readings mean anything, and as no reading is negative, -1 is free to
// mean "not started".
qint64 monotonic_ms()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

components::LineLabel* summary_row(QVBoxLayout* layout, QWidget* parent, const QString& label, const QString& value,
                                   const QString& name)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(21);
    auto* field = new components::LineLabel(label, parent);
    field->setObjectName(QStringLiteral("paymentOrderFieldLabel"));
    field->setStyleSheet(label_style(QStringLiteral("#6b6b6b"), field, 12.5, components::kWeightNormal));
    row->addWidget(field);
    auto* shown = new components::LineLabel(value, parent);
    shown->setObjectName(name);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A value too long for the row is shortened; the tooltip below keeps the full text within
    // reach.
    shown->set_elide(true);
    shown->setToolTip(value);
    shown->setStyleSheet(label_style(QStringLiteral("#111"), shown, 12.5, components::kWeightBold));
    row->addWidget(shown, 1);
    layout->addLayout(row);
    return shown;
}

// Adds one receipt line with its separators. Rows have to be added from top to bottom, since the
// separator above depends on what the layout already holds.
void add_payment_receipt_row(QVBoxLayout* layout, QWidget* card, const QString& label, const QString& value,
                             const QString& name, ReceiptVariant variant)
{
    const auto line = [&](const char* colour) {
        auto* frame = new QFrame(card);
        frame->setFixedHeight(1);
        frame->setStyleSheet(QStringLiteral("background:%1; border:0;").arg(QLatin1String(colour)));
        layout->addWidget(frame);
    };
    // The first row gets no line on top. Between two rows lie two lines, the lower edge of one row
    // and this upper edge of the next.
    if (layout->count() > 0)
        line("#fafafa");
    auto* row = new QHBoxLayout;
    const int vertical = design_rounded(variant == ReceiptEmphasised ? 12 : 9);
    row->setContentsMargins(0, vertical, 0, vertical);
    row->setSpacing(21);
    const bool secondary = variant == ReceiptSecondary;
    auto* field = new components::LineLabel(label, card);
    field->setStyleSheet(
        label_style(QStringLiteral("#6b6b6b"), field, secondary ? 11 : 12.5, components::kWeightNormal));
    row->addWidget(field);
    auto* shown = new components::LineLabel(value, card);
    // Lets the user copy values such as the order number.
    shown->selectable = true;
    shown->setObjectName(name);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const double size = variant == ReceiptEmphasised ? 17 : secondary ? 11 : 12.5;
    const int weight = variant == ReceiptEmphasised ? components::kWeightMedium
                       : secondary                  ? components::kWeightNormal
                                                    : components::kWeightBold;
    shown->setStyleSheet(label_style(QLatin1String(secondary ? "#6b6b6b" : "#111111"), shown, size, weight));
    // The object name decides here: the row with this name gets the WeChat mark next to its value,
    // and the stretch keeps the pair at the right edge.
    if (name == QLatin1String("paymentReceiptMethod")) {
        auto* method = new QHBoxLayout;
        method->setContentsMargins(0, 0, 0, 0);
        method->setSpacing(7);
        method->addStretch();
        method->addWidget(wechat_icon_label(card));
        method->addWidget(shown);
        row->addLayout(method, 1);
    } else {
        row->addWidget(shown, 1);
    }
    layout->addLayout(row);
    line("#f7f7f7");
}

// A widget of the dialog's panel (the panel lives in the dialog's canvas
// scene, not under the dialog).
template <typename T>
T* named(components::FormDialog* dialog, const char* name)
{
    // Null for a missing dialog, an unknown name or a widget of another type. Object names are
    // thus the link between the code that builds the content and the code that updates it.
    return dialog ? dialog->panel()->findChild<T*>(QLatin1String(name)) : nullptr;
}

}  // namespace

// --- PurchasePaymentDialog ------------------------------------------------------------

PurchasePaymentDialog::PurchasePaymentDialog(QWidget* page)
    : components::FormDialog(QStringLiteral("purchasePayment"), QStringLiteral("微信扫码支付"), page, true)
{
    panel()->setContentsMargins(1, 1, 1, 1);
    // The base dialog must have created the scroll area under this name, as it is used right away.
    // Its fills are switched off at all three levels: area, viewport and content.
    auto* scroll = panel()->findChild<QScrollArea*>(QStringLiteral("purchasePaymentBodyScroll"));
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->widget()->setAutoFillBackground(false);
    scroll_bar_ = new PaymentScrollBar(panel());
    // The scroll area takes ownership of the new bar and deletes the one it had.
    scroll->setVerticalScrollBar(scroll_bar_);

    // Looked up before the replacement gets the same name, because afterwards the search could
    // return either button.
    auto* old_close = panel()->findChild<QPushButton*>(QStringLiteral("purchasePaymentClose"));
    auto* close = new PaymentHeaderClose(panel());
    close->setObjectName(QStringLiteral("purchasePaymentClose"));
    if (old_close) {
        // replaceWidget returns the old layout item, which the caller then owns. It doesn't delete
        // the widget, hence the separate delete.
        delete header_row()->replaceWidget(old_close, close);
        delete old_close;
    } else {
        header_row()->addWidget(close);
    }
    // Closing by the header goes through reject, so the finished handler in open_payment_dialog
    // cleans up as with any other way out.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

PurchasePaymentDialog::~PurchasePaymentDialog() = default;

// --- The page's payment operations ------------------------------------------------------

PurchasePaymentDialog* PurchasePage::payment_dialog() const
{
    return payment_dialog_.data();
}

QString PurchasePage::selected_level_text() const
{
    const core::PurchaseSystem* system = selected_system_record();
    return system ? QString::fromStdString(system->plan_level) : QString();
}

QString PurchasePage::selected_option_text() const
{
    const core::PurchaseSystem* system = selected_system_record();
    return system ? android_option_text(*system, vips_) : QString();
}

// Freezes the current selection, builds the dialog around it and creates the order at once. Only
// one payment dialog exists at a time; a second call brings the open one to the front.
void PurchasePage::open_payment_dialog()
{
    if (payment_dialog_) {
        payment_dialog_->raise();
        return;
    }
    if (!selected_system_record() || !selected_package_record())
        return;
    auto* dialog = new PurchasePaymentDialog(this);
    payment_dialog_ = dialog;
    // Summary, receipt and every retry use this snapshot, so the order stays as it was agreed even
    // when the catalogue is reloaded behind the dialog.
    order_snapshot_ = build_purchase_order();
    snapshot_level_ = selected_level_text();
    snapshot_option_ = selected_option_text();

    // The title follows the WeChat mark in a row of its own.
    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(9);
    components::LineLabel* title = dialog->title_label();
    // Taken out of the header row first and then placed in the new row; removeWidget leaves the
    // label itself alive.
    dialog->header_row()->removeWidget(title);
    title_row->addWidget(wechat_icon_label(dialog->panel()));
    title_row->addWidget(title, 1);
    dialog->header_row()->insertLayout(0, title_row, 1);

    // Has to run before the lookups below, which find the buttons it creates by name.
    build_payment_content(dialog);

    QPointer<PurchasePage> page(this);
    auto* paid = named<PaymentPaidButton>(dialog, "paymentPaidConfirmButton");
    connect(paid, &QPushButton::clicked, this, [this] { show_success_toast(); });
    auto* retry = named<QPushButton>(dialog, "paymentRetryButton");
    // One button, three meanings, chosen by the state at the time of the click: create the order
    // again, query the existing order again, or go back to the confirmation for a new order.
    connect(retry, &QPushButton::clicked, this, [this, dialog] {
        if (payment_dialog_ != dialog)
            return;
        if (payment_state_ == PaymentCreateFailed) {
            submit_order();
        } else if (payment_state_ == PaymentQueryFailed) {
            // Brings the QR code back before the query starts. The poll timer was stopped by the
            // failure and is started again when a reply says the order is still open.
            set_payment_state(PaymentAwaitingScan, QString());
            poll_order_status();
        } else {
            // Rejecting runs the finished handler first, so payment_dialog_ is already clear when
            // the confirmation opens.
            dialog->reject();
            open_order_confirmation();
        }
    });
    // Runs for accept and reject alike. Clearing payment_dialog_ makes outstanding create and
    // status replies drop out, since they compare their dialog with it.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (payment_dialog_ != dialog)
            return;
        reset_payment();
        payment_dialog_ = nullptr;
        // The label belongs to the dialog's content, so the pointer must not outlive it;
        // set_payment_state tests it for null.
        payment_status_ = nullptr;
    });

    dialog->show();
    dialog->raise();
    submit_order();
}

// Builds the blocks for all states in one go; set_payment_state then only shows and hides them by
// object name. Renaming a block here without changing it there would leave it stuck in one state.
void PurchasePage::build_payment_content(PurchasePaymentDialog* dialog)
{
    QVBoxLayout* body = dialog->body_layout();
    QWidget* parent = body->parentWidget();
    const core::PurchaseRequest& order = order_snapshot_;
    const QString days = days_text(order.days);
    // Shared by the summary and the receipt, so both show the same quantity.
    const QString quantity_days = QStringLiteral("%1 台 × %2 天").arg(QString::number(order.quantity), days);

    auto* summary_block = new QWidget(parent);
    summary_block->setObjectName(QStringLiteral("paymentOrderSummaryBlock"));
    auto* summary_block_layout = new QVBoxLayout(summary_block);
    summary_block_layout->setContentsMargins(0, 0, 0, 16);
    auto* summary = new components::ChoiceCard(10, 0, summary_block);
    summary->setObjectName(QStringLiteral("paymentOrderSummary"));
    summary->set_fill_color(QColor("#fafafa"));
    auto* summary_layout = new QVBoxLayout(summary);
    summary_layout->setContentsMargins(16, 11, 16, 11);
    summary_layout->setSpacing(0);
    summary_row(summary_layout, summary, QStringLiteral("订单"),
                order.renew ? QStringLiteral("续费 · %1 台设备").arg(order.quantity)
                            : QStringLiteral("新购 · %1").arg(snapshot_level_),
                QStringLiteral("paymentOrderPackage"));
    summary_row(summary_layout, summary, QStringLiteral("配置"),
                order.renew ? QStringLiteral("%1 天").arg(days) : snapshot_option_,
                QStringLiteral("paymentOrderConfig"));
    summary_row(summary_layout, summary, QStringLiteral("数量"), quantity_days, QStringLiteral("paymentOrderQuantity"));
    summary_row(summary_layout, summary, QStringLiteral("应付金额"), amount_text(order.total_price),
                QStringLiteral("paymentOrderAmount"));
    summary_block_layout->addWidget(summary);
    body->addWidget(summary_block);

    auto* qr_container = new QFrame(parent);
    qr_container->setObjectName(QStringLiteral("paymentQrContainer"));
    auto* qr_layout = new QVBoxLayout(qr_container);
    qr_layout->setContentsMargins(0, 8, 0, 13);
    qr_layout->setSpacing(11);
    auto* qr_frame = new components::ChoiceCard(10, 0, qr_container);
    qr_frame->setObjectName(QStringLiteral("paymentQrFrame"));
    qr_frame->setFixedSize(222, 222);
    auto* qr_frame_layout = new QVBoxLayout(qr_frame);
    qr_frame_layout->setContentsMargins(11, 11, 11, 11);
    auto* qr = new QLabel(qr_frame);
    qr->setObjectName(QStringLiteral("paymentQrCode"));
    qr->setFixedSize(kQrSide, kQrSide);
    qr->setAlignment(Qt::AlignCenter);
    qr_frame_layout->addWidget(qr);
    qr_layout->addWidget(qr_frame, 0, Qt::AlignHCenter);
    // The tag has a fixed text. The countdown starts empty and gets its text from
    // update_payment_countdown once the service has given a deadline.
    for (const auto& [name, text] : {std::pair<const char*, QString>{"paymentQrTag", QStringLiteral("请使用微信扫一扫完成支付")},
                                     std::pair<const char*, QString>{"paymentCountdown", QString()}}) {
        auto* label = new components::LineLabel(text, qr_container);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(label_style(QStringLiteral("#9a9a9a"), label, 11.5, components::kWeightNormal));
        qr_layout->addWidget(label);
    }
    body->addWidget(qr_container);

    // Icon, message and retry button for all states other than waiting for the scan and paid.
    auto* state = new QFrame(parent);
    state->setObjectName(QStringLiteral("paymentState"));
    auto* state_layout = new QVBoxLayout(state);
    state_layout->setContentsMargins(0, 42, 0, 37);
    state_layout->setSpacing(11);
    state_layout->addWidget(new PaymentStateIcon(state), 0, Qt::AlignHCenter);
    auto* status = new components::ParagraphLabel(QString(), state);
    status->setObjectName(QStringLiteral("paymentStatus"));
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->setStyleSheet(label_style(QStringLiteral("#b0b0b0"), status, 12.5, components::kWeightNormal));
    state_layout->addWidget(status);
    // Kept as a member so that set_payment_state can write the message without a lookup.
    payment_status_ = status;
    // Created without a caption, as set_payment_state chooses one to match the failure.
    auto* retry = new components::Button(QString(), components::ButtonSecondary, state);
    retry->setObjectName(QStringLiteral("paymentRetryButton"));
    state_layout->addWidget(retry, 0, Qt::AlignHCenter);
    body->addWidget(state);

    auto* scan_block = new QWidget(parent);
    scan_block->setObjectName(QStringLiteral("paymentScanNoteBlock"));
    auto* scan_layout = new QVBoxLayout(scan_block);
    scan_layout->setContentsMargins(0, 13, 0, 0);
    auto* scan_note = new components::ParagraphLabel(
        QStringLiteral("扫码说明：用微信扫一扫完成支付；支付完成后本窗口会自动变为「支付成功」。二维码仅本机可见，请勿截图发给他人。"),
        scan_block);
    scan_note->setObjectName(QStringLiteral("paymentScanNote"));
    scan_note->set_line_height(20.125);
    scan_note->setStyleSheet(label_style(QStringLiteral("#9a9a9a"), scan_note, 11.5, components::kWeightNormal));
    scan_layout->addWidget(scan_note);
    body->addWidget(scan_block);

    auto* paid = new QFrame(parent);
    paid->setObjectName(QStringLiteral("paymentPaidState"));
    auto* paid_layout = new QVBoxLayout(paid);
    paid_layout->setContentsMargins(0, 8, 0, 37);
    paid_layout->setSpacing(11);
    paid_layout->addWidget(new PaymentPaidIcon(paid), 0, Qt::AlignHCenter);
    auto* title_block = new QVBoxLayout;
    title_block->setContentsMargins(0, 18, 0, 0);
    auto* paid_title = new components::LineLabel(QStringLiteral("支付成功"), paid);
    paid_title->setObjectName(QStringLiteral("paymentPaidTitle"));
    paid_title->setAlignment(Qt::AlignCenter);
    QFont title_font = components::make_ui_font(paid_title, 20, components::kWeightSemiBold);
    title_font.setLetterSpacing(QFont::AbsoluteSpacing, components::kDesignScale * 0.5);
    paid_title->setFont(title_font);
    paid_title->setStyleSheet(QStringLiteral("QLabel { color:#111; %1 }").arg(components::font_css(title_font)));
    title_block->addWidget(paid_title);
    paid_layout->addLayout(title_block);
    // Two labels without spacing between two stretches read as one centred line in two colours.
    // The second text brings its own leading space and dot.
    auto* membership_row = new QHBoxLayout;
    membership_row->setContentsMargins(0, 9, 0, 0);
    membership_row->setSpacing(0);
    membership_row->addStretch();
    // The level is shown in capitals, so "vip" becomes "VIP 会员"; a renewal shows the plain word
    // without a level.
    auto* membership = new components::LineLabel(
        order.renew ? QStringLiteral("会员") : QStringLiteral("%1 会员").arg(snapshot_level_.toUpper()), paid);
    membership->setObjectName(QStringLiteral("paymentPaidMembership"));
    membership->setStyleSheet(label_style(QStringLiteral("#111"), membership, 12, components::kWeightSemiBold));
    membership_row->addWidget(membership);
    auto* subtitle = new components::LineLabel(QStringLiteral(" · %1 天已到账").arg(days), paid);
    subtitle->setObjectName(QStringLiteral("paymentPaidSubtitle"));
    subtitle->setStyleSheet(label_style(QStringLiteral("#6b6b6b"), subtitle, 12, components::kWeightNormal));
    membership_row->addWidget(subtitle);
    membership_row->addStretch();
    paid_layout->addLayout(membership_row);
    auto* receipt_block = new QVBoxLayout;
    receipt_block->setContentsMargins(0, 24, 0, 0);
    auto* receipt = new components::ChoiceCard(10, 0, paid);
    receipt->setObjectName(QStringLiteral("paymentReceipt"));
    auto* receipt_layout = new QVBoxLayout(receipt);
    receipt_layout->setContentsMargins(18, 5, 18, 5);
    receipt_layout->setSpacing(0);
    add_payment_receipt_row(receipt_layout, receipt, QStringLiteral("商品"),
                            order.renew ? QStringLiteral("续费 · %1 天").arg(days)
                                        : QStringLiteral("新购 · %1 · %2").arg(snapshot_level_, snapshot_option_),
                            QStringLiteral("paymentReceiptGoods"), ReceiptMain);
    add_payment_receipt_row(receipt_layout, receipt, QStringLiteral("数量"), quantity_days,
                            QStringLiteral("paymentReceiptQuantity"), ReceiptMain);
    add_payment_receipt_row(receipt_layout, receipt, QStringLiteral("实付金额"), amount_text(order.total_price),
                            QStringLiteral("paymentReceiptAmount"), ReceiptEmphasised);
    // Order number and payment time stay empty until order_status_replied finds these labels by
    // name and fills them in.
    add_payment_receipt_row(receipt_layout, receipt, QStringLiteral("订单号"), QString(),
                            QStringLiteral("paymentReceiptOrderNumber"), ReceiptSecondary);
    add_payment_receipt_row(receipt_layout, receipt, QStringLiteral("支付方式"), QStringLiteral("微信支付"),
                            QStringLiteral("paymentReceiptMethod"), ReceiptSecondary);
    add_payment_receipt_row(receipt_layout, receipt, QStringLiteral("支付时间"), QString(),
                            QStringLiteral("paymentReceiptTime"), ReceiptSecondary);
    receipt_block->addWidget(receipt);
    paid_layout->addLayout(receipt_block);
    auto* button_block = new QVBoxLayout;
    button_block->setContentsMargins(0, 26, 0, 0);
    button_block->addWidget(new PaymentPaidButton(paid), 0, Qt::AlignHCenter);
    paid_layout->addLayout(button_block);
    paid->hide();
    body->addWidget(paid);

    components::Button* close = dialog->add_done_button(QStringLiteral("paymentClose"), false);
    close->setObjectName(QStringLiteral("paymentCloseButton"));
    // The footer's new name serves both the style rule below, which selects by it, and
    // set_payment_state, which hides the footer once the order is paid.
    if (QWidget* footer = close->parentWidget()) {
        footer->setObjectName(QStringLiteral("purchasePaymentFooter"));
        footer->setStyleSheet(QStringLiteral("QFrame#purchasePaymentFooter { border:0; border-top:1px solid #e8e8e8; }"));
    }
}

// Returns the payment to the state before any order. It runs before each new order and when the
// dialog closes, and leaves the dialog's widgets and payment_state_ alone.
void PurchasePage::reset_payment()
{
    poll_timer_->stop();
    countdown_timer_->stop();
    // Stops update_payment_countdown from calculating with the deadline of an earlier order.
    payment_clock_start_ = -1;
    // A status reply still on its way carries the old number and no longer matches, so it is
    // dropped.
    order_number_.clear();
    // A dropped reply never reaches order_status_replied, where the flag is normally cleared. Left
    // set, it would block every later poll.
    query_in_flight_ = false;
}

// Creates the order from the snapshot. It serves the first attempt and the retry after a failed
// creation, so it first wipes what an earlier attempt left, including the QR code.
void PurchasePage::submit_order()
{
    PurchasePaymentDialog* dialog = payment_dialog_;
    if (!dialog)
        return;
    reset_payment();
    if (auto* qr = named<QLabel>(dialog, "paymentQrCode"))
        qr->setPixmap(QPixmap());
    set_payment_state(PaymentCreating, QStringLiteral("正在创建支付信息…"));
    QPointer<PurchasePage> page(this);
    QPointer<PurchasePaymentDialog> weak_dialog(dialog);
    auto reply = [page, weak_dialog](core::PurchasePayment payment, std::string error) {
        // The reply may arrive after the page or dialog is gone, or when another dialog has been
        // opened; it counts only for the dialog that asked.
        if (!page || !weak_dialog || page->payment_dialog_ != weak_dialog)
            return;
        page->create_order_replied(payment, error);
    };
    const core::PurchaseRequest order = order_snapshot_;
    // Renewals and new purchases use different calls but share the reply handler.
    if (order.renew)
        api_->renew_devices(session_, order, std::move(reply));
    else
        api_->create_purchase_order(session_, order, std::move(reply));
}

// Accepts a new order only when it has a code, a number and a usable deadline and its QR code can
// be drawn. Every other outcome ends in PaymentCreateFailed, from which the retry button submits
// again.
void PurchasePage::create_order_replied(const core::PurchasePayment& payment, const std::string& error)
{
    if (!error.empty()) {
        set_payment_state(PaymentCreateFailed, QStringLiteral("创建订单失败：") + QString::fromStdString(error));
        return;
    }
    if (payment.code_url.empty()) {
        set_payment_state(PaymentCreateFailed, QStringLiteral("创建订单失败：服务端缺少支付二维码"));
        return;
    }
    if (payment.order_number.empty()) {
        set_payment_state(PaymentCreateFailed, QStringLiteral("创建订单失败：服务端未返回订单号"));
        return;
    }
    if (!sync_payment_deadline(payment.expires_at, payment.server_time)) {
        set_payment_state(PaymentCreateFailed, QStringLiteral("创建订单失败：服务端支付有效期或时间无效"));
        return;
    }
    // render_payment_qr has already set the state with a message of its own.
    if (!render_payment_qr(QString::fromStdString(payment.code_url)))
        return;
    // Stored only after all checks have passed, so a rejected order leaves no number behind that
    // could be polled.
    order_number_ = payment.order_number;
    // The state comes before the countdown update, which does nothing outside the waiting and
    // time-up states.
    set_payment_state(PaymentAwaitingScan, QStringLiteral("请使用微信扫码支付"));
    poll_timer_->start(kPollMs);
    countdown_timer_->start();
    // Shows the remaining time at once instead of at the first tick of the timer.
    update_payment_countdown();
}

bool PurchasePage::render_payment_qr(const QString& text)
{
    auto* label = named<QLabel>(payment_dialog_.data(), "paymentQrCode");
    // Drawn for the actual width of the label, so the modules aren't scaled afterwards. Both
    // failures below concern a link too long, either for a QR code at all or for readable modules
    // at this size.
    const PaymentQr qr = draw_payment_qr(text, label ? label->width() : kQrSide);
    if (qr.outcome == PaymentQr::TooLong) {
        set_payment_state(PaymentCreateFailed, QStringLiteral("服务端支付链接过长，无法生成二维码"));
        return false;
    }
    if (qr.outcome == PaymentQr::ModulesTooSmall) {
        set_payment_state(PaymentCreateFailed, QStringLiteral("支付二维码数据过长，无法在当前窗口完整显示"));
        return false;
    }
    if (label)
        label->setPixmap(QPixmap::fromImage(qr.image));
    return true;
}

// Takes the time left from two readings of the service's clock and then measures locally from now
// on, so a wrong date on this computer doesn't matter. Server time 10:00:00 and expiry 10:15:00
// give 900000 ms. Invalid times return false and leave the running deadline untouched.
bool PurchasePage::sync_payment_deadline(const std::string& expires_at, const std::string& server_time)
{
    const QDateTime expires = parse_service_time(expires_at);
    const QDateTime now = parse_service_time(server_time);
    if (!expires.isValid() || !now.isValid())
        return false;
    // A deadline already past counts as 0, not as a negative remainder.
    remaining_ms_ = std::max<qint64>(0, now.msecsTo(expires));
    // payment_now_, when set, takes the place of the monotonic clock. update_payment_countdown
    // makes the same choice, so both readings come from one source.
    payment_clock_start_ = (payment_now_ ? payment_now_ : monotonic_ms)();
    return true;
}

// Writes the remaining time and moves the dialog to the time-up state at zero. It also runs in
// that state, so repeated ticks are harmless.
void PurchasePage::update_payment_countdown()
{
    if (!payment_dialog_ || payment_clock_start_ < 0 ||
        (payment_state_ != PaymentAwaitingScan && payment_state_ != PaymentTimeUp))
        return;
    const qint64 elapsed = (payment_now_ ? payment_now_ : monotonic_ms)() - payment_clock_start_;
    const qint64 left = std::max<qint64>(remaining_ms_ - elapsed, 0);
    // Rounds up, so 00:00 appears only when no time is left: 1 ms still shows as 00:01, and 64200
    // ms becomes 65 s, shown as 01:05.
    const qint64 seconds = (left + 999) / 1000;
    if (auto* countdown = named<QLabel>(payment_dialog_.data(), "paymentCountdown"))
        countdown->setText(QStringLiteral("剩余支付时间 %1:%2")
                               .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                               .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    // The local end of time isn't a verdict on the order. Polling continues, and the service may
    // still report a payment made at the last moment.
    if (left == 0)
        set_payment_state(PaymentTimeUp, QStringLiteral("支付时间已到，正在确认订单状态…"));
}

// Sends one status query for the current order. With no order or dialog it stops the timer that
// drives it.
void PurchasePage::poll_order_status()
{
    if (order_number_.empty() || !payment_dialog_) {
        poll_timer_->stop();
        return;
    }
    // At most one query is under way. When a reply takes longer than the interval, the ticks in
    // between are skipped.
    if (query_in_flight_)
        return;
    query_in_flight_ = true;
    QPointer<PurchasePage> page(this);
    QPointer<PurchasePaymentDialog> dialog(payment_dialog_);
    // Captured so that the reply can be matched against the order that is current when it arrives.
    const std::string number = order_number_;
    api_->fetch_order_status(session_, number,
                             [page, dialog, number](core::PurchaseOrderStatus status, std::string error) {
                                 if (!page || !dialog || page->payment_dialog_ != dialog ||
                                     page->order_number_ != number)
                                     return;
                                 page->order_status_replied(status, error);
                             });
}

// Turns a status reply into the next state. Paid, closed, failed and expired end the polling; any
// other status keeps it going.
void PurchasePage::order_status_replied(const core::PurchaseOrderStatus& status, const std::string& error)
{
    // Cleared before the branches, so that a retry after a failure can send a new query.
    query_in_flight_ = false;
    if (!error.empty()) {
        // The order number is kept, which lets the retry button query the same order and not
        // create a second one.
        poll_timer_->stop();
        set_payment_state(PaymentQueryFailed, QStringLiteral("查询支付状态失败：") + QString::fromStdString(error));
        return;
    }
    // Every reply sets the countdown afresh by the service's clock, so it also follows a deadline
    // that the service has moved.
    if (!sync_payment_deadline(status.expires_at, status.server_time)) {
        poll_timer_->stop();
        set_payment_state(PaymentQueryFailed, QStringLiteral("查询支付状态失败：服务端支付有效期或时间无效"));
        return;
    }
    switch (status.status) {
    case 6: {
        poll_timer_->stop();
        countdown_timer_->stop();
        // Shown in local time; a missing or unreadable time becomes "未记录" and doesn't stand in the
        // way of the receipt.
        const QDateTime paid_at = parse_service_time(status.paid_at);
        if (auto* time = named<QLabel>(payment_dialog_.data(), "paymentReceiptTime"))
            time->setText(paid_at.isValid() ? paid_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                            : QStringLiteral("未记录"));
        if (auto* number = named<QLabel>(payment_dialog_.data(), "paymentReceiptOrderNumber"))
            number->setText(QString::fromStdString(order_number_));
        set_payment_state(PaymentPaid, QStringLiteral("支付成功，时长已到账"));
        // Refreshes the catalogue behind the dialog. The receipt is unaffected, as its texts came
        // from the snapshot.
        reload_packages();
        if (done_)
            done_();
        return;
    }
    case 7:
    case 10:
    case 11:
        poll_timer_->stop();
        countdown_timer_->stop();
        // Without a number there is nothing left to poll, and a late reply for this order no
        // longer matches.
        order_number_.clear();
        if (status.status == 11)
            set_payment_state(PaymentExpired, QStringLiteral("订单已过期，二维码已失效"));
        else if (status.status == 10)
            set_payment_state(PaymentFailed, QStringLiteral("支付失败，请重新下单"));
        else
            set_payment_state(PaymentClosed, QStringLiteral("订单已关闭，请重新下单"));
        return;
    default:
        set_payment_state(PaymentAwaitingScan, QStringLiteral("请使用微信扫码支付"));
        // Restarting the timer puts the next query 2 s after this reply and also revives polling
        // after a failed query.
        poll_timer_->start(kPollMs);
        // When the new deadline has already passed, this switches straight back to the time-up
        // state that the line before last had replaced.
        update_payment_countdown();
        return;
    }
}

// The one place where the dialog changes its appearance. Each block's visibility follows from the
// state alone, so any state can follow any other without leftovers.
void PurchasePage::set_payment_state(int state, const QString& text)
{
    payment_state_ = state;
    if (PurchasePaymentDialog* dialog = payment_dialog_) {
        const auto show = [dialog](const char* name, bool visible) {
            if (auto* widget = named<QWidget>(dialog, name))
                widget->setVisible(visible);
        };
        const bool paid = state == PaymentPaid;
        show("paymentOrderSummaryBlock", !paid);
        show("paymentScanNoteBlock", !paid);
        show("purchasePaymentFooter", !paid);
        show("paymentPaidState", paid);
        // The code is visible only while waiting for the scan, so it disappears when time is up or
        // the order fails.
        show("paymentQrContainer", state == PaymentAwaitingScan);
        show("paymentState", state != PaymentAwaitingScan && !paid);
        // Depends on the order of the state constants: those after PaymentTimeUp, except paid,
        // offer the button. A new state has to be placed with that in mind.
        show("paymentRetryButton", state > PaymentTimeUp && !paid);
        if (auto* icon = named<PaymentStateIcon>(dialog, "paymentStateIcon"))
            icon->set_look(state == PaymentCreating, paid, state == PaymentExpired);
        if (auto* retry = named<QPushButton>(dialog, "paymentRetryButton"))
            retry->setText(state == PaymentQueryFailed    ? QStringLiteral("重新查询")
                           : state == PaymentCreateFailed ? QStringLiteral("重试")
                                                          : QStringLiteral("重新下单"));
    }
    if (payment_status_)
        payment_status_->setText(text);
}

// Ends a paid purchase: accepting the dialog triggers the finished handler, which resets the
// payment, and the toast then appears over the page.
void PurchasePage::show_success_toast()
{
    if (payment_dialog_)
        payment_dialog_->accept();
    place_success_toast();
    success_toast_->show();
    success_toast_->raise();
    // The toast is also the timer's context object, so the call is dropped if the toast is
    // destroyed within the 3 s.
    QTimer::singleShot(3000, success_toast_, [toast = success_toast_] { toast->hide(); });
}

}  // namespace orvane::ui
