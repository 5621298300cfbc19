// The settings page's order records: the account-wide summary in the records
// row, and the kept dialog that pages through the records by category.
#include "ui/account/order_record_cells.h"
#include "ui/account/order_records_dialog.h"
#include "ui/account/settings_page.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/list_table.h"
#include "ui/components/raw_text.h"
#include "ui/components/selection_button.h"
#include "ui/components/typography.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

using components::kWeightNormal;
using components::kWeightSemiBold;

const char kError[] = "color:#b2463e;";
// Used for the request, the running row numbers and the test for a next page, which must all
// agree.
constexpr int kPageSize = 10;

// `type` is the filter sent with the request and also part of the button's object name. "all"
// additionally selects the general wording of the empty notice.
const struct {
    const char* label;
    const char* type;
} kCategories[] = {
    {"全部", "all"}, {"购买", "buy"}, {"续费", "renew"}, {"激活码", "code"},
    {"授权", "share"}, {"转移", "transfer"}, {"赠送", "gift"},
};

// Titles, widths and the texts from order_record_cells are matched by index. Adding or moving a
// column means changing all three, together with kColumns and the column indices below.
const char* const kTitles[] = {"序号", "订单号", "类型", "编号", "套餐名称", "配置",
                               "关联账号", "时长", "金额", "状态", "时间"};
const double kWidths[] = {32, 144, 76, 96, 64, 116, 84, 52, 72, 56, 140};
constexpr int kColumns = 11;
constexpr int kPriceColumn = 8;
constexpr int kStatusColumn = 9;

const char kEmptyIcon[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#dcdcdc' stroke-width='1.4' "
    "stroke-linecap='round'><path d='M6 3.5h7l5 5v12H6z'/><path d='M13 3.5v5h5'/></svg>";

QLabel* plain_label(const QString& text, const QString& name, QWidget* parent, double size, int weight,
                    const QString& style = QString())
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Without this QLabel guesses the format, and a service message that looks like HTML would be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(components::make_ui_font(label, size, weight));
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

components::Button* paging_button(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new components::Button(text, 1, parent);
    button->setObjectName(name);
    button->set_font_size(11.5);
    button->set_font_weight(kWeightNormal);
    button->set_disabled_colors(QColor("#c8c8c8"), QColor("#e8e8e8"));
    // The measured advance is divided by the design scale because set_design_size expects design
    // units. A text 30 units wide gives a button 52 wide, the extra 22 being room at the sides.
    const double advance = components::text_advance(components::ui_raw_font(button->font(), button), text);
    button->set_design_size(QSizeF(advance / components::kDesignScale + 22, 26));
    return button;
}

// Builds one cell that can be neither selected nor edited. The dash stands in for an empty text in
// the cell only; the tooltip gets the original text, so an empty cell shows no tooltip. `failed`
// affects just the status column, although the caller passes it for the whole row.
QTableWidgetItem* order_cell(const QString& text, int column, const QWidget* table, bool failed)
{
    auto* item = new QTableWidgetItem(text.isEmpty() ? QStringLiteral("—") : text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setToolTip(text);
    item->setFont(components::cell_font(table, column == 0 ? 0 : column == 3 ? 3 : 2));
    const char* colour = "#6b6b6b";
    if (column == 0)
        colour = "#c8c8c8";
    else if (column == 1 || column == 3)
        colour = "#9a9a9a";
    else if (column == kStatusColumn && failed)
        colour = "#b2463e";
    item->setForeground(QColor(QLatin1String(colour)));
    if (column == 0)
        item->setTextAlignment(Qt::AlignCenter);
    else if (column == kPriceColumn)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

}  // namespace

components::FormDialog* SettingsPage::order_records_dialog() const
{
    return order_dialog_;
}

// Each opening starts again at page 1 with fresh data, while the category chosen last stays
// selected because the dialog is kept. The build must come first: load_order_page does nothing
// without a dialog.
void SettingsPage::open_order_records()
{
    if (!order_dialog_)
        build_order_dialog();
    order_dialog_->show();
    order_dialog_->raise();
    load_order_page(1);
}

// Creates the dialog's widgets once and records in order_view_ those that later change.
// load_order_page and the reply handler check only that the dialog exists before they use these
// pointers, so every one of them must be set before this returns.
void SettingsPage::build_order_dialog()
{
    auto* dialog = new OrderRecordsDialog(this);
    order_dialog_ = dialog;
    dialog->hide();
    QWidget* panel = dialog->panel();
    QVBoxLayout* body = dialog->body_layout();
    order_view_ = OrderView{};

    auto* categories = new QHBoxLayout;
    categories->setContentsMargins(0, 0, 0, 0);
    categories->setSpacing(11);
    auto* group = new QButtonGroup(dialog);
    group->setExclusive(true);
    for (const auto& category : kCategories) {
        auto* button = new components::SelectionButton(QString::fromUtf8(category.label),
                                                       components::SelectionButton::Option, panel);
        button->setObjectName(QStringLiteral("orderCategory_%1").arg(QLatin1String(category.type)));
        button->setCheckable(true);
        button->set_font_size(11.5);
        button->set_padding(QSizeF(12, 4));
        // Restores the current category's mark. Setting it in code does not emit clicked, so
        // building the dialog sends no request.
        button->setChecked(order_category_ == category.type);
        group->addButton(button);
        categories->addWidget(button);
        const QByteArray type = category.type;
        // clicked also fires for the category that is already checked, so pressing it again
        // reloads its first page.
        connect(button, &QPushButton::clicked, this, [this, type] {
            order_category_ = type;
            load_order_page(1);
        });
    }
    categories->addStretch();
    body->addLayout(categories);
    body->addSpacing(16);

    auto* table = new components::ListTable(panel, false);
    table->setObjectName(QStringLiteral("settingsOrderRecords"));
    table->setColumnCount(kColumns);
    QStringList titles;
    for (const char* title : kTitles)
        titles << QString::fromUtf8(title);
    table->setHorizontalHeaderLabels(titles);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->set_check_metrics(12, 14);
    const QVector<double> widths(std::begin(kWidths), std::end(kWidths));
    table->set_columns(widths, widths, 976);
    table->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignCenter);
    table->horizontalHeaderItem(kPriceColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->set_column_right_inset(kPriceColumn, 8);
    table->setMinimumHeight(0);
    body->addWidget(table, 1);
    order_view_.table = table;

    auto* empty = new QWidget(panel);
    empty->setObjectName(QStringLiteral("settingsOrderEmpty"));
    empty->setMinimumHeight(211);
    auto* empty_layout = new QVBoxLayout(empty);
    empty_layout->setContentsMargins(0, 26, 0, 21);
    empty_layout->setSpacing(12);
    empty_layout->addStretch();
    auto* icon = new QLabel(empty);
    icon->setObjectName(QStringLiteral("settingsOrderEmptyIcon"));
    QPixmap document(40, 40);
    document.fill(Qt::transparent);
    {
        QPainter painter(&document);
        QSvgRenderer(QByteArray(kEmptyIcon)).render(&painter);
    }
    icon->setPixmap(document);
    icon->setAlignment(Qt::AlignCenter);
    empty_layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* empty_text = plain_label(QStringLiteral("还没有订单记录"), QStringLiteral("settingsOrderEmptyText"), empty,
                                   12.5, kWeightNormal, QStringLiteral("color:#b0b0b0;"));
    empty_text->setAlignment(Qt::AlignCenter);
    empty_layout->addWidget(empty_text);
    auto* buy = new components::Button(QStringLiteral("去购买续费"), 1, empty);
    buy->setObjectName(QStringLiteral("settingsOrdersBuy"));
    // The dialog is closed first so that it does not stay over the purchase view. The callback is
    // optional, and without one the button only closes the dialog.
    connect(buy, &QPushButton::clicked, this, [this, dialog] {
        dialog->reject();
        if (open_purchase_)
            open_purchase_();
    });
    empty_layout->addWidget(buy, 0, Qt::AlignHCenter);
    empty_layout->addStretch();
    // Table and empty notice have the same stretch and are shown in turn, so whichever is visible
    // fills the space between categories and status.
    body->addWidget(empty, 1);
    empty->hide();
    order_view_.empty = empty;
    order_view_.empty_text = empty_text;

    auto* status = plain_label(QString(), QStringLiteral("settingsOrderStatus"), panel, 11.5, kWeightNormal);
    status->setWordWrap(true);
    body->addWidget(status);
    body->addSpacing(13);
    order_view_.status = status;

    auto* counts = new QHBoxLayout;
    counts->setSpacing(11);
    // Each entry holds the address of an order_view_ member, through which the loop stores the
    // label it creates. The captions carry their own trailing space because caption and value sit
    // in a layout without spacing.
    const struct {
        const char* caption;
        const char* name;
        QLabel** value;
    } pairs[] = {
        {"总数 ", "settingsOrderCount", &order_view_.count},
        {"· 本页成功 ", "settingsOrderSuccess", &order_view_.success},
        {"· 本页失败 ", "settingsOrderFailed", &order_view_.failed},
    };
    for (const auto& pair : pairs) {
        auto* both = new QHBoxLayout;
        both->setSpacing(0);
        both->addWidget(plain_label(QString::fromUtf8(pair.caption), QString(), panel, 12, kWeightNormal,
                                    QStringLiteral("color:#6b6b6b;")));
        *pair.value = plain_label(QString(), QString::fromLatin1(pair.name), panel, 12, kWeightSemiBold);
        both->addWidget(*pair.value);
        counts->addLayout(both);
    }
    counts->addStretch();
    order_view_.paid = plain_label(QString(), QStringLiteral("settingsOrderTotal"), panel, 12, kWeightNormal,
                                   QStringLiteral("color:#6b6b6b;"));
    counts->addWidget(order_view_.paid);
    body->addLayout(counts);
    body->addSpacing(11);

    auto* paging = new QHBoxLayout;
    paging->setSpacing(11);
    order_view_.page_line = plain_label(QString(), QStringLiteral("settingsOrderPage"), panel, 11.5, kWeightNormal,
                                        QStringLiteral("color:#6b6b6b;"));
    paging->addWidget(order_view_.page_line);
    paging->addStretch();
    order_view_.previous = paging_button(QStringLiteral("上一页"), QStringLiteral("settingsOrdersPrevious"), panel);
    order_view_.next = paging_button(QStringLiteral("下一页"), QStringLiteral("settingsOrdersNext"), panel);
    // Both buttons count from order_page_, which changes only when a page has arrived, so a failed
    // request does not move the position.
    connect(order_view_.previous, &QPushButton::clicked, this, [this] { load_order_page(order_page_ - 1); });
    connect(order_view_.next, &QPushButton::clicked, this, [this] { load_order_page(order_page_ + 1); });
    paging->addWidget(order_view_.previous);
    paging->addWidget(order_view_.next);
    body->addLayout(paging);

    dialog->add_done_button(QStringLiteral("settingsOrder"), false);
}

// Resets the dialog to its loading state and requests one page of the current category. Both
// paging buttons stay disabled until a page arrives; after an error, a category button or
// reopening the dialog starts again from page 1. `page` is not range-checked here: the callers
// pass 1 or a neighbour of the current page whose button was enabled.
void SettingsPage::load_order_page(int page)
{
    if (!order_dialog_)
        return;
    // Numbers the request so that only the newest reply is used. If a category click sends request
    // 5 and a second click sends 6, reply 5 is dropped even when it arrives last.
    const int generation = ++order_generation_;
    OrderView& v = order_view_;
    v.table->setRowCount(0);
    v.table->show();
    v.empty->hide();
    v.paid->clear();
    v.status->setText(QStringLiteral("正在读取订单记录…"));
    v.status->show();
    v.page_line->clear();
    v.previous->setEnabled(false);
    v.next->setEnabled(false);
    v.count->clear();
    v.success->clear();
    v.failed->clear();
    // Reports through the same handler as a real reply, so the error looks the same; here it runs
    // before this function returns.
    if (!api_) {
        handle_order_page_reply(generation, core::OrderRecordsPage{}, "没有可用的服务连接");
        return;
    }
    // The reply may arrive after the settings page is gone, so the callback holds a guarded
    // pointer and checks it.
    QPointer<SettingsPage> self = this;
    api_->fetch_order_records(
        session_, page, kPageSize,
        [self, generation](core::OrderRecordsPage records, std::string error) {
            if (self)
                self->handle_order_page_reply(generation, records, error);
        },
        order_category_.toStdString(), std::string());
}

void SettingsPage::handle_order_page_reply(int generation, const core::OrderRecordsPage& page, const std::string& error)
{
    // This check has to precede every change, or an outdated reply would overwrite the loading
    // state of the newer request.
    if (generation != order_generation_ || !order_dialog_)
        return;
    OrderView& v = order_view_;
    if (!error.empty()) {
        v.status->setText(QString::fromStdString(error));
        v.status->setStyleSheet(QLatin1String(kError));
        return;
    }
    // Taken from the reply and not from the request, so paging and row numbers follow the page the
    // service really returned.
    order_page_ = page.page;
    v.status->setStyleSheet(QString());
    v.status->clear();
    v.status->hide();
    // Decided by the total over all pages, not by this page's rows: a page without records still
    // shows the table when the total is above zero.
    v.empty->setVisible(page.total == 0);
    v.table->setVisible(page.total != 0);
    v.empty_text->setText(order_category_ == "all" ? QStringLiteral("还没有订单记录")
                                                   : QStringLiteral("该分类暂无记录"));
    v.page_line->setText(QStringLiteral("共 %1 条 · 第 %2 页").arg(page.total).arg(page.page));
    v.previous->setEnabled(page.page > 1);
    // With 30 records page 3 is the last, as 30 < 30 is false; with 31 there is a next page. The
    // product is computed in 64 bits to avoid overflow.
    v.next->setEnabled(std::int64_t(page.page) * kPageSize < page.total);

    v.table->setRowCount(int(page.records.size()));
    for (int row = 0; row < int(page.records.size()); ++row) {
        const core::OrderRecord& record = page.records[row];
        // Numbering runs on across pages: the first row of page 3 is 2 * 10 + 0 + 1 = 21.
        const std::int64_t number = std::int64_t(page.page - 1) * kPageSize + row + 1;
        const QStringList cells = order_record_cells(record, number);
        const bool failed = order_record_failed(record);
        // setItem hands each item to the table, which deletes it when load_order_page sets the row
        // count to 0.
        for (int column = 0; column < kColumns; ++column)
            v.table->setItem(row, column, order_cell(cells[column], column, v.table, failed));
    }
    // Success, failure and paid sum cover this page alone, whereas the count beside them is the
    // total of the whole category.
    const OrderPageTally tally = tally_order_page(page.records);
    v.count->setText(QString::number(page.total));
    v.success->setText(QString::number(tally.success));
    v.failed->setText(QString::number(tally.failed));
    v.paid->setText(order_paid_text(tally));
    v.table->relayout_rows();
}

// Requests the account-wide totals for the records row and does nothing while that row has no
// label. It has its own generation counter, so paging in the dialog does not discard a pending
// summary, nor does a new summary discard a pending page.
void SettingsPage::refresh_order_summary()
{
    if (!order_detail_)
        return;
    order_detail_->setText(QStringLiteral("正在统计订单记录…"));
    const int generation = ++summary_generation_;
    if (!api_) {
        handle_order_summary_reply(generation, core::OrderRecordsSummary{}, "没有可用的服务连接");
        return;
    }
    QPointer<SettingsPage> self = this;
    api_->fetch_order_summary(session_, [self, generation](core::OrderRecordsSummary summary, std::string error) {
        if (self)
            self->handle_order_summary_reply(generation, summary, error);
    });
}

void SettingsPage::handle_order_summary_reply(int generation, const core::OrderRecordsSummary& summary,
                                              const std::string& error)
{
    // The label is checked again because it may have gone between the request and its reply.
    if (generation != summary_generation_ || !order_detail_)
        return;
    if (!error.empty()) {
        // The failure replaces the loading text in the same label, so the row does not go on
        // claiming that counting is in progress.
        order_detail_->setText(QStringLiteral("订单统计读取失败：%1").arg(QString::fromStdString(error)));
        return;
    }
    order_detail_->setText(
        QStringLiteral("总数 %1 · 成功 %2 · 失败 %3").arg(summary.total).arg(summary.success).arg(summary.failed));
}

}  // namespace orvane::ui
