/*
 * Builds the purchase page's widget tree in code and keeps its layout, quantity and buy/renew mode
 * in step. The constructor makes the timers, calls build() and then asks for the catalogue, so
 * that replies find their widgets in place. A hidden spin box holds the quantity: the stepper's
 * buttons and text field write to it, and its change signal updates the visible controls.
 * set_mode() swaps the step cards by mode and repeats a failed catalogue load, while
 * begin_renewal() enters renew mode and then fills in a given selection. The mode toggle and the
 * toast float outside any layout and are positioned by hand on resize, the toggle on scrolling
 * too.
 */
#include "ui/commerce/purchase_page.h"

#include "ui/commerce/purchase_payment_dialog.h"
#include "ui/commerce/purchase_rules.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/device_table.h"
#include "ui/components/list_select_all.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/line_label.h"
#include "ui/components/quantity_stepper.h"
#include "ui/components/segment_frame.h"
#include "ui/components/selection_button.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"
#include "ui/components/vip_tabs.h"

#include <QButtonGroup>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>
#include <mutex>

// Q_INIT_RESOURCE declares the resource's initialiser in the global
// namespace; the library is static, so nothing else pulls it in.
static void init_commerce_resources()
{
    Q_INIT_RESOURCE(commerce_images);
}

namespace orvane::ui {

namespace {

// One limit for three places that must agree: the spin box range, the input's validator and the
// clamp in on_quantity_edited().
constexpr int kQuantityMax = 100;
// Below this page width the bottom bar stacks its boxes.
constexpr int kStackedBelow = 620;

// Written in design px; apply_style scales it for the page's screen.
const char* const kStyle = R"(
#purchasePage { background: #ffffff; }
QLabel { font-weight: 400; }
#purchaseStepNumber { background: #f0f0f0; border-radius: 10px; color: #6b6b6b; font-size: 11.5px; font-weight: 600; }
#purchaseStepTitle { color: #111111; font-size: 12.5px; font-weight: 700; }
#purchaseStepNote { color: #9a9a9a; font-size: 11.5px; }
#purchaseSystemOptionText { color: #6b6b6b; font-size: 12.5px; }
#purchaseSystemOption[selected="true"] #purchaseSystemOptionText { color: #111111; font-weight: 600; }
#purchaseCardTitle { color: #6b6b6b; font-size: 13px; font-weight: 700; }
#purchaseCardPrice { color: #6b6b6b; font-size: 17px; font-weight: 600; }
#purchasePackageCard[selected="true"] #purchaseCardTitle { color: #111111; }
#purchasePackageCard[selected="true"] #purchaseCardPrice { color: #111111; }
#purchaseCardConfiguration, #purchaseCardDays, #purchaseCardUnit { color: #9a9a9a; font-size: 11.5px; }
#purchasePackageCard[selected="true"] #purchaseCardConfiguration { color: #6b6b6b; }
#purchasePackageCard[selected="true"] #purchaseCardUnit { color: #6b6b6b; }
#purchaseCardBadge { color: #111111; border: 1px solid #111111; border-radius: 4px; font-size: 10px; font-weight: 700; }
#purchaseQuantityLabel, #purchaseSelectedPriceLabel { color: #6b6b6b; font-size: 12px; }
#purchaseSelectedPrice { color: #111111; font-size: 15px; font-weight: 700; }
#purchaseStatus { color: #6b6b6b; font-size: 12.5px; }
#purchaseRenewFooter { border: none; border-top: 1px solid #e8e8e8; }
#purchaseRenewCount { color: #9a9a9a; font-size: 11.5px; }
#purchasePaymentSuccessToast { color: white; background: #111111; padding: 9px 16px; border-radius: 10px; font-size: 12.5px; }
)";

// A phone outline in light grey for the empty device table.
QPixmap empty_phone_icon()
{
    // The view box is 24 units wide and the pixmap 40 pixels, so the drawing is scaled by about
    // 1.67 and the 1.5 unit stroke comes out 2.5 pixels thick.
    static const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#dcdcdc' stroke-width='1.5'"
        " stroke-linecap='round'><rect x='6' y='2' width='12' height='20' rx='3'/>"
        "<line x1='10' y1='18' x2='14' y2='18'/></svg>";
    QPixmap pixmap(40, 40);
    // A new QPixmap has undefined contents, so it is cleared before the outline is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(svg).render(&painter);
    return pixmap;
}

}  // namespace

PurchasePage::PurchasePage(transport::RealApiClient* api, core::UserSession session, QWidget* parent,
                           std::function<void()> done)
    : QWidget(parent),
      done_(std::move(done)),
      api_(api),
      session_(std::move(session)),
      clock_([] { return QDateTime::currentDateTime(); })
{
    // The flag is shared by all pages of the process, so a second page does not register the
    // resources again. Registration comes before build() because the widgets made there may
    // already ask for images.
    static std::once_flag resources;
    std::call_once(resources, [] { init_commerce_resources(); });
    poll_timer_ = new QTimer(this);
    countdown_timer_ = new QTimer(this);
    // The countdown ticks once a second. The poll timer gets no interval here, and neither timer
    // is started by the constructor.
    countdown_timer_->setInterval(1000);
    connect(poll_timer_, &QTimer::timeout, this, [this] { poll_order_status(); });
    connect(countdown_timer_, &QTimer::timeout, this, [this] { update_payment_countdown(); });
    build();
    reload_packages();
}

PurchasePage::~PurchasePage() = default;

// The order matters. build_bottom_bar() creates the stepper and the confirm button and
// build_mode_toggle() the two segments, all of which the connections at the end dereference. Those
// connections come last so that setting start values does not run handlers on a half-built page.
void PurchasePage::build()
{
    setObjectName(QStringLiteral("purchasePage"));
    // Without this attribute a QWidget subclass does not paint the background given by a style
    // sheet, and the white of #purchasePage would be lost.
    setAttribute(Qt::WA_StyledBackground);
    setFont(components::make_ui_font(this, 12.5, components::kWeightNormal));
    apply_style();

    auto* page_layout = new QVBoxLayout(this);
    page_layout->setContentsMargins(0, 0, 0, 29);
    page_layout->setSpacing(13);

    body_scroll_ = new QScrollArea(this);
    body_scroll_->setObjectName(QStringLiteral("purchaseBodyScroll"));
    body_scroll_->setFrameShape(QFrame::NoFrame);
    body_scroll_->setWidgetResizable(true);
    body_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is hidden but keeps its range and value, so the body still scrolls by wheel.
    // place_mode_toggle() reads that value.
    body_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_scroll_->setAutoFillBackground(false);
    body_scroll_->viewport()->setAutoFillBackground(false);
    body_scroll_->setStyleSheet(QStringLiteral("#purchaseBodyScroll, #purchaseBodyScroll > QWidget, #purchaseBody "
                                               "{ background: transparent; }"));
    auto* body = new QWidget(body_scroll_);
    body->setObjectName(QStringLiteral("purchaseBody"));
    body_layout_ = new QVBoxLayout(body);
    body_layout_->setContentsMargins(26, 24, 26, 0);
    body_layout_->setSpacing(13);
    // Ties the body's minimum and maximum size to its layout. The minimum stops a low window from
    // squeezing the steps together, so the scroll area scrolls instead.
    body_layout_->setSizeConstraint(QLayout::SetMinAndMaxSize);

    status_ = new QLabel(body);
    status_->setObjectName(QStringLiteral("purchaseStatus"));
    // Service messages are shown as they are, never as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->hide();
    body_layout_->addWidget(status_);

    tier_step_ = make_step_card(QStringLiteral("1"), QStringLiteral("套餐等级"), QStringLiteral("主选择 · 决定可用配置范围"));
    tabs_ = new components::VipTabs(tier_step_.card);
    tabs_->setObjectName(QStringLiteral("purchaseVipTabs"));
    tabs_->setExpanding(false);
    tabs_->setElideMode(Qt::ElideNone);
    tabs_->setUsesScrollButtons(false);
    tier_step_.layout->addWidget(tabs_);
    body_layout_->addWidget(tier_step_.card);

    // This card and the tier card both carry the number 1. They are never meant to show together:
    // this one is hidden below, and set_mode() shows one as it hides the other.
    renewal_step_ = make_step_card(QStringLiteral("1"), QStringLiteral("选择设备"), QStringLiteral("勾选要续费的云手机"));
    renewal_step_.card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // make_step_card() set a spacing of 13. It is dropped so that table and footer touch, and the
    // fixed 13 on the next line restores the gap under the header alone.
    renewal_step_.layout->setSpacing(0);
    renewal_step_.layout->addSpacing(13);
    build_renewal_step();
    renewal_step_.card->hide();
    body_layout_->addWidget(renewal_step_.card, 1);

    system_step_ = make_step_card(QStringLiteral("2"), QStringLiteral("具体配置"), QStringLiteral("选择安卓版本与机型"));
    auto* options = new QFrame(system_step_.card);
    options->setObjectName(QStringLiteral("purchaseSystemOptions"));
    option_grid_ = new QGridLayout(options);
    option_grid_->setContentsMargins(0, 0, 0, 0);
    configure_choice_grid(option_grid_, 4, 11);
    option_grid_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    system_step_.layout->addWidget(options, 1);
    body_layout_->addWidget(system_step_.card);

    // The steps count on: tier 1, system 2, package 3 when buying; the
    // renewal shows devices 1 and package 2 (set_mode).
    package_step_ = make_step_card(QStringLiteral("3"), QStringLiteral("购买套餐"), QStringLiteral("价格取自服务端价目"));
    package_step_.card->setProperty("packageStep", true);
    package_step_.card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    card_grid_ = new QGridLayout;
    configure_choice_grid(card_grid_, 6, 13);
    card_grid_->setAlignment(Qt::AlignTop);
    package_step_.layout->addLayout(card_grid_);
    body_layout_->addWidget(package_step_.card);
    // The one spacer directly in body_layout_. When buying it takes the free height and keeps the
    // cards at the top; set_mode() looks it up by type and collapses it for renewals, so a further
    // spacer added at this level would be resized with it.
    body_layout_->addStretch(1);

    body_scroll_->setWidget(body);
    page_layout->addWidget(body_scroll_, 1);
    build_bottom_bar(page_layout);

    // Never shown: it serves as the quantity's store, clamping and change signal. setRange() lifts
    // its value from 0 to 1 before the signal is connected, which is why build_bottom_bar() sets
    // the text "1" and disables the decrease button itself.
    quantity_ = new QSpinBox(this);
    quantity_->setObjectName(QStringLiteral("purchaseQuantity"));
    quantity_->setRange(1, kQuantityMax);
    quantity_->hide();

    success_toast_ = new QLabel(QStringLiteral("订单已完成，可在「我的 → 订单」查看"), this);
    success_toast_->setObjectName(QStringLiteral("purchasePaymentSuccessToast"));
    success_toast_->setAlignment(Qt::AlignCenter);
    // The toast lies over the page's controls, so clicks must pass through it to whatever is
    // underneath.
    success_toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    success_toast_->hide();

    build_mode_toggle();

    connect(body_scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_mode_toggle(); });
    // Besides selecting the tier, changing tabs serves as a retry: if the last catalogue load
    // ended in an error and none is running, the systems are asked for again.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        select_tier(index);
        if (!packages_loading_ && !package_error_.isEmpty())
            load_package_systems();
    });
    connect(quantity_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) { on_quantity_changed(value); });
    connect(stepper_->decrease_button, &QToolButton::clicked, this, [this] { quantity_->setValue(quantity_->value() - 1); });
    connect(stepper_->increase_button, &QToolButton::clicked, this, [this] { quantity_->setValue(quantity_->value() + 1); });
    // textEdited fires for typing but not for setText(), so the handlers can rewrite the field
    // without calling each other in a loop.
    connect(stepper_->input, &QLineEdit::textEdited, this, [this](const QString& text) { on_quantity_edited(text); });
    connect(confirm_, &QPushButton::clicked, this, [this] { open_order_confirmation(); });
    connect(buy_segment_, &QPushButton::clicked, this, [this] { set_mode(0); });
    connect(renew_segment_, &QPushButton::clicked, this, [this] { set_mode(1); });
}

void PurchasePage::apply_style()
{
    setStyleSheet(components::scale_style_sheet(QString::fromUtf8(kStyle), logicalDpiX()));
}

// The returned StepCard holds plain pointers and owns nothing. The widgets inside are children of
// the card, and build() hands the card to body_layout_, which makes the body its parent.
PurchasePage::StepCard PurchasePage::make_step_card(const QString& number, const QString& title, const QString& note)
{
    StepCard step;
    step.card = new components::ChoiceCard(12, 0);
    step.card->setObjectName(QStringLiteral("purchaseStepCard"));
    // Preferred, not Maximum: a maximum height is the hint's, which ignores
    // the height that wrapped tabs and cards need at narrow widths.
    step.card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    step.layout = new QVBoxLayout(step.card);
    step.layout->setContentsMargins(26, 21, 26, 21);
    step.layout->setSpacing(13);

    auto* header = new QFrame(step.card);
    header->setObjectName(QStringLiteral("purchaseStepHeader"));
    const QRawFont raw = components::ui_raw_font(components::make_ui_font(this, 16, components::kWeightNormal), this);
    // Rounded up before the cast to int, which would otherwise cut the fraction and clip the line:
    // a sum of 20.3 gives 21, not 20.
    header->setMinimumHeight(int(std::ceil(raw.ascent() + raw.descent() + raw.leading())));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(13);
    step.number = new QLabel(number, header);
    step.number->setObjectName(QStringLiteral("purchaseStepNumber"));
    step.number->setAlignment(Qt::AlignCenter);
    step.number->setFixedSize(26, 26);
    row->addWidget(step.number);
    auto* texts = new QHBoxLayout;
    texts->setSpacing(11);
    step.title = new components::LineLabel(title, header);
    step.title->setObjectName(QStringLiteral("purchaseStepTitle"));
    step.note = new components::LineLabel(note, header);
    step.note->setObjectName(QStringLiteral("purchaseStepNote"));
    texts->addWidget(step.title);
    texts->addWidget(step.note);
    row->addLayout(texts);
    // Whatever a caller later adds to header_row lands after this stretch, at the right edge.
    // build_renewal_step() places its filters and the clear button that way.
    row->addStretch();
    step.header_row = row;
    step.layout->addWidget(header);
    return step;
}

void PurchasePage::build_renewal_step()
{
    QWidget* card = renewal_step_.card;
    auto* filters = new QHBoxLayout;
    filters->setSpacing(16);
    auto* group = new QButtonGroup(card);
    group->setExclusive(true);
    const auto filter = [&](const QString& text) {
        auto* button = new components::SelectionButton(text, components::SelectionButton::Option, card);
        button->setObjectName(QStringLiteral("purchaseRenewFilter"));
        button->setCheckable(true);
        group->addButton(button);
        filters->addWidget(button);
        return button;
    };
    filter_all_ = filter(QStringLiteral("全部"));
    filter_week_ = filter(QStringLiteral("7 天内到期"));
    // Matches the initial expiry_filter_ of 0. The click handlers below are what change that
    // value, so checking a filter from code moves the highlight without filtering the table.
    filter_all_->setChecked(true);
    renewal_step_.header_row->addLayout(filters);
    renewal_step_.header_row->addSpacing(11);
    renew_clear_ = new components::SelectionButton(QStringLiteral("清空"), components::SelectionButton::Option, card);
    renew_clear_->setObjectName(QStringLiteral("purchaseRenewClear"));
    // Clearing is an action, not a state: the button stays out of the exclusive group, so pressing
    // it leaves the chosen filter checked.
    renew_clear_->setCheckable(false);
    renewal_step_.header_row->addWidget(renew_clear_);

    renew_table_ = new components::DeviceTable(card, 0);
    renew_table_->setObjectName(QStringLiteral("purchaseRenewTable"));
    renew_table_->setMinimumHeight(232);
    renew_table_->select_all_box->setObjectName(QStringLiteral("purchaseRenewSelectAll"));
    renewal_step_.layout->addWidget(renew_table_, 1);

    // The empty notice is laid out inside the table's viewport, so it fills the row area below the
    // column headers and follows the table's size. The stretches above and below the icon and text
    // centre them vertically.
    auto* viewport_layout = new QVBoxLayout(renew_table_->viewport());
    viewport_layout->setContentsMargins(0, 0, 0, 0);
    renew_empty_ = new QWidget(renew_table_->viewport());
    renew_empty_->setObjectName(QStringLiteral("purchaseRenewEmpty"));
    auto* empty_layout = new QVBoxLayout(renew_empty_);
    empty_layout->setContentsMargins(0, 0, 0, 0);
    empty_layout->setSpacing(12);
    empty_layout->addStretch();
    auto* icon = new QLabel(renew_empty_);
    icon->setPixmap(empty_phone_icon());
    empty_layout->addWidget(icon, 0, Qt::AlignHCenter);
    renew_empty_text_ = new QLabel(renew_empty_);
    renew_empty_text_->setObjectName(QStringLiteral("purchaseRenewEmptyText"));
    // Service errors are shown as they are, never as markup.
    renew_empty_text_->setTextFormat(Qt::PlainText);
    renew_empty_text_->setAlignment(Qt::AlignCenter);
    renew_empty_text_->setWordWrap(true);
    renew_empty_text_->setStyleSheet(
        components::scale_style_sheet(QStringLiteral("QLabel { color:#b0b0b0; font-size:12.5px; }"), logicalDpiY()));
    empty_layout->addWidget(renew_empty_text_);
    empty_layout->addStretch();
    viewport_layout->addWidget(renew_empty_);

    auto* footer = new QFrame(card);
    footer->setObjectName(QStringLiteral("purchaseRenewFooter"));
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(0, 13, 0, 0);
    renew_count_ = new QLabel(footer);
    renew_count_->setObjectName(QStringLiteral("purchaseRenewCount"));
    renew_count_->setTextFormat(Qt::RichText);
    footer_row->addWidget(renew_count_);
    footer_row->addStretch();
    renewal_step_.layout->addWidget(footer);

    connect(filter_all_, &QPushButton::clicked, this, [this] {
        expiry_filter_ = 0;
        rebuild_renewal_table();
    });
    connect(filter_week_, &QPushButton::clicked, this, [this] {
        expiry_filter_ = 1;
        rebuild_renewal_table();
    });
    connect(renew_clear_, &QPushButton::clicked, this, [this] {
        renewal_ids_.clear();
        rebuild_renewal_table();
    });
    // toggled also fires when code changes the box, not just on a click. A programmatic change
    // therefore runs select_all_renewals() on the rows unless signals are blocked around it.
    connect(renew_table_->select_all_box, &QAbstractButton::toggled, this,
            [this](bool checked) { select_all_renewals(checked); });
    // A click on any column acts on the check state kept in column 0. Rows without an item there,
    // or whose item is not user-checkable, are left alone. setCheckState() raises itemChanged, so
    // the selection is updated through renewal_item_changed() and not here.
    connect(renew_table_, &QTableWidget::cellClicked, this, [this](int row, int) {
        QTableWidgetItem* item = renew_table_->item(row, 0);
        if (item && (item->flags() & Qt::ItemIsUserCheckable))
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    // itemChanged reports any change of an item's data, including text and flags set while rows
    // are filled, so code that fills the table has to reckon with this handler being called.
    connect(renew_table_, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { renewal_item_changed(item); });
}

// Call it after the scroll area has been added to page_layout, since the bar is appended below
// what is there. Both outer boxes are plain QBoxLayouts because resizeEvent() changes their
// direction, which starts out as a row.
void PurchasePage::build_bottom_bar(QVBoxLayout* page_layout)
{
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("purchaseSummaryBar"));
    summary_outer_ = new QBoxLayout(QBoxLayout::LeftToRight, bar);
    summary_outer_->setObjectName(QStringLiteral("purchaseSummaryOuter"));
    summary_outer_->setContentsMargins(26, 13, 26, 0);
    summary_outer_->setSpacing(11);
    summary_outer_->addStretch();
    summary_inner_ = new QBoxLayout(QBoxLayout::LeftToRight);
    summary_inner_->setObjectName(QStringLiteral("purchaseSummaryInner"));
    summary_inner_->setContentsMargins(0, 0, 0, 0);
    summary_inner_->setSpacing(12);
    summary_outer_->addLayout(summary_inner_);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);
    summary_inner_->addLayout(row, 1);
    row->addStretch();

    auto* quantity_block = new QWidget(bar);
    quantity_block->setObjectName(QStringLiteral("purchaseQuantityBlock"));
    quantity_block->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* quantity_row = new QHBoxLayout(quantity_block);
    quantity_row->setContentsMargins(0, 0, 0, 0);
    quantity_row->setSpacing(11);
    quantity_label_ = new QLabel(QStringLiteral("购买台数"), quantity_block);
    quantity_label_->setObjectName(QStringLiteral("purchaseQuantityLabel"));
    quantity_label_->setMinimumWidth(66);
    quantity_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stepper_ = new components::QuantityStepper(quantity_block);
    stepper_->setObjectName(QStringLiteral("purchaseQuantityStepper"));
    stepper_->decrease_button->setObjectName(QStringLiteral("purchaseQuantityDecrease"));
    stepper_->decrease_button->setEnabled(false);
    stepper_->input->setObjectName(QStringLiteral("purchaseQuantityInput"));
    stepper_->input->setText(QStringLiteral("1"));
    stepper_->input->setMaxLength(3);
    // The validator alone does not keep bad text out: an empty field or "0" counts as an
    // intermediate state and can still be typed. on_quantity_edited() deals with those cases.
    stepper_->input->setValidator(new QIntValidator(1, kQuantityMax, stepper_->input));
    stepper_->increase_button->setObjectName(QStringLiteral("purchaseQuantityIncrease"));
    quantity_row->addWidget(quantity_label_);
    quantity_row->addWidget(stepper_);
    row->addWidget(quantity_block);

    auto* amount = new QWidget(bar);
    amount->setObjectName(QStringLiteral("purchaseSelectedAmount"));
    auto* amount_row = new QHBoxLayout(amount);
    amount_row->setContentsMargins(0, 0, 0, 0);
    amount_row->setSpacing(11);
    auto* amount_label = new QLabel(QStringLiteral("应付金额"), amount);
    amount_label->setObjectName(QStringLiteral("purchaseSelectedPriceLabel"));
    amount_label->setMinimumWidth(66);
    price_ = new QLabel(QStringLiteral("¥0.00"), amount);
    price_->setObjectName(QStringLiteral("purchaseSelectedPrice"));
    price_->setTextFormat(Qt::PlainText);
    price_->setMinimumWidth(103);
    price_->setAlignment(Qt::AlignCenter);
    amount_row->addWidget(amount_label, 0, Qt::AlignRight);
    amount_row->addWidget(price_, 0, Qt::AlignRight);
    row->addWidget(amount);

    confirm_ = new components::Button(QStringLiteral("确认并支付"), 0, bar);
    confirm_->setObjectName(QStringLiteral("purchaseConfirmButton"));
    // Nothing is selected yet, so paying stays impossible until a later refresh enables the
    // button.
    confirm_->setEnabled(false);
    row->addWidget(confirm_);
    page_layout->addWidget(bar);
}

// The toggle is a direct child of the page and in no layout, so it gets just its size and stacking
// here. Its position comes from place_mode_toggle(), first called through a resize.
void PurchasePage::build_mode_toggle()
{
    mode_toggle_ = new components::SegmentFrame(this);
    mode_toggle_->setObjectName(QStringLiteral("purchaseModeToggle"));
    auto* row = new QHBoxLayout(mode_toggle_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(mode_toggle_);
    group->setExclusive(true);
    const auto segment = [&](const QString& text, int position, const char* edge) {
        auto* button = new components::SelectionButton(text, components::SelectionButton::Segment, mode_toggle_);
        button->setObjectName(QStringLiteral("purchaseModeButton"));
        button->set_segment_position(position);
        button->setProperty("edge", QLatin1String(edge));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        group->addButton(button);
        row->addWidget(button);
        return button;
    };
    buy_segment_ = segment(QStringLiteral("购买"), 1, "left");
    renew_segment_ = segment(QStringLiteral("续费"), 3, "right");
    // The segments are connected through clicked, which setChecked() does not emit. set_mode() and
    // begin_renewal() can therefore set the highlight without switching modes again.
    buy_segment_->setChecked(true);
    auto* shadow = new components::DropShadowEffect(mode_toggle_);
    shadow->setBlurRadius(42);
    shadow->setOffset(0, 16);
    shadow->setColor(QColor(17, 17, 17, 40));
    // The widget takes ownership of the effect.
    mode_toggle_->setGraphicsEffect(shadow);
    mode_toggle_->adjustSize();
    mode_toggle_->raise();
}

// Read from the spin box and not from the text field, so the result stays within 1 to 100 even
// while the user has emptied the field.
int PurchasePage::quantity() const
{
    return quantity_->value();
}

void PurchasePage::on_quantity_changed(int value)
{
    // Text that already matches is left alone, because setText() would move the cursor while the
    // user is typing.
    if (stepper_->input->text() != QString::number(value))
        stepper_->input->setText(QString::number(value));
    // At 1 only increasing is possible, at 100 only decreasing; at 2 both buttons are enabled.
    stepper_->decrease_button->setEnabled(value > quantity_->minimum());
    stepper_->increase_button->setEnabled(value < quantity_->maximum());
    // Renewals are counted by the ticked devices, so a change of this number does not refresh the
    // selection in renew mode.
    if (mode_ == 0)
        refresh_selection();
}

void PurchasePage::on_quantity_edited(const QString& text)
{
    bool ok = false;
    const int typed = text.toInt(&ok, 10);
    // An empty field, "0" or text that is no number leaves the last quantity in force, so the user
    // can clear the field before typing a new number.
    if (!ok || typed <= 0)
        return;
    const int value = std::min(typed, kQuantityMax);
    quantity_->setValue(value);
    // Needed besides the change signal, which stays silent when the value is the same. With 7
    // already set, typing "07" emits nothing, and this line turns the text back into "7".
    // Likewise, 250 is stored and shown as 100.
    stepper_->input->setText(QString::number(value));
}

// mode_ is stored before anything is rebuilt, as handlers such as on_quantity_changed() branch on
// it. Going back to buying discards the whole renewal selection, while entering renew mode clears
// nothing.
void PurchasePage::set_mode(int mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    const bool buy = mode_ == 0;
    // In renew mode the renewal step (stretch 1) takes the free height.
    for (int i = 0; i < body_layout_->count(); ++i) {
        // spacerItem() is null for the items that hold cards, so just the trailing stretch is
        // altered. The layout caches its sizes and must be invalidated after changeSize(), or the
        // old spacing would remain.
        if (QSpacerItem* spacer = body_layout_->itemAt(i)->spacerItem()) {
            spacer->changeSize(0, 0, QSizePolicy::Minimum, buy ? QSizePolicy::Expanding : QSizePolicy::Fixed);
            body_layout_->setStretch(i, buy ? 1 : 0);
        }
    }
    body_layout_->invalidate();
    package_step_.number->setText(buy ? QStringLiteral("3") : QStringLiteral("2"));
    package_step_.title->setText(buy ? QStringLiteral("购买套餐") : QStringLiteral("续费套餐"));
    tier_step_.card->setVisible(buy);
    system_step_.card->setVisible(buy);
    stepper_->setVisible(buy);
    renewal_step_.card->setVisible(!buy);
    quantity_label_->setText(buy ? QStringLiteral("购买台数") : QStringLiteral("已选 %1 台 ·").arg(renewal_ids_.size()));
    buy_segment_->setChecked(buy);
    renew_segment_->setChecked(!buy);
    if (buy) {
        renewal_vip_ = 0;
        renewal_android_.clear();
        renewal_ids_.clear();
        renewal_names_.clear();
        status_->setText(QStringLiteral("购买：正在加载真实套餐..."));
    } else {
        // The device list is fetched while device_generation_ still has its initial 0 or when
        // device_error_ holds a text. Otherwise the devices already held are shown again without a
        // request.
        if (device_generation_ == 0 || !device_error_.isEmpty())
            reload_renewable_devices();
        else
            rebuild_renewal_table();
        status_->setText(QStringLiteral("续费：正在加载可续费套餐..."));
    }
    confirm_->setText(QStringLiteral("确认并支付"));
    if (buy)
        select_tier(tabs_->currentIndex());
    else
        collect_renewal_systems();
    // Switching modes also retries a failed catalogue. Without any known tiers it starts over from
    // the tier list; with tiers in hand it asks for their systems again.
    if (!packages_loading_ && !package_error_.isEmpty()) {
        if (vips_.empty())
            reload_packages();
        else
            load_package_systems();
    }
    place_mode_toggle();
}

void PurchasePage::begin_renewal(std::int64_t vip_id, const QString& android_version,
                                 std::vector<std::int64_t> device_ids, QStringList names)
{
    // Comes first because it may rebuild the page from the previous selection. It returns at once
    // if the page is already renewing, so the texts and the two rebuilds below are repeated here
    // for the new selection.
    set_mode(1);
    renewal_vip_ = vip_id;
    renewal_android_ = android_version.toStdString();
    renewal_ids_ = std::move(device_ids);
    renewal_names_.clear();
    for (const QString& name : names)
        renewal_names_.push_back(name.toStdString());
    // Counts renewal_ids_, since device_ids has been moved from. No devices gives 1 and three give
    // 3; for 150 the spin box stops at 100 while renewal_ids_ keeps all of them.
    quantity_->setValue(std::max<int>(1, int(renewal_ids_.size())));
    buy_segment_->setChecked(false);
    renew_segment_->setChecked(true);
    confirm_->setText(QStringLiteral("确认并支付"));
    status_->setText(QStringLiteral("续费：正在加载可续费套餐..."));
    rebuild_renewal_table();
    rebuild_system_options();
}

// Centres the toggle 26 pixels above the page's bottom edge and lifts it by the scroll offset, so
// it moves with the content. On a page of 1000 by 800 with a toggle of 200 by 40 it sits at (400,
// 734), and at (400, 634) after scrolling by 100.
void PurchasePage::place_mode_toggle()
{
    mode_toggle_->adjustSize();
    mode_toggle_->move((width() - mode_toggle_->width()) / 2,
                       height() - mode_toggle_->height() - 26 - body_scroll_->verticalScrollBar()->value());
    mode_toggle_->raise();
}

void PurchasePage::place_success_toast()
{
    success_toast_->adjustSize();
    // Puts the toast's middle at two thirds of the page height: with a page 900 high and a toast
    // 40 high, its top is at 600 - 20 = 580. adjustSize() has to run first because both
    // coordinates depend on the toast's size.
    success_toast_->move((width() - success_toast_->width()) / 2, (2 * height()) / 3 - success_toast_->height() / 2);
}

void PurchasePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The comparison is strict: 619 pixels gives a column, 620 a row. Both layouts get the same
    // direction on each resize.
    const QBoxLayout::Direction direction = width() < kStackedBelow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    summary_outer_->setDirection(direction);
    summary_inner_->setDirection(direction);
    place_mode_toggle();
    place_success_toast();
}

}  // namespace orvane::ui
