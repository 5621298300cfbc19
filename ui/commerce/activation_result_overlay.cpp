#include "ui/commerce/activation_result_overlay.h"

#include "ui/components/button.h"
#include "ui/components/button_painter.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace orvane::ui {

namespace {

const QString kDash = QStringLiteral("—");
constexpr int kDetailColumns = 5;
constexpr int kCodeColumn = 6;
constexpr int kStatusColumn = 7;

QColor state_colour(int state)
{
    switch (state) {
    case 1: return QColor(0x11, 0x11, 0x11);
    case 2: return QColor(0xb8, 0x86, 0x0b);
    case -1: return QColor(0xb2, 0x46, 0x3e);
    default: return QColor(0x6b, 0x6b, 0x6b);
    }
}

QTableWidgetItem* plain_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

ActivationResultList::ActivationResultList(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("activationResultList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 0);
    table_ = new QTableWidget(0, 8, this);
    table_->setObjectName(QStringLiteral("activationResultTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("设备名称"), QStringLiteral("编号"),
                                       QStringLiteral("套餐名称"), QStringLiteral("配置"), QStringLiteral("激活天数"),
                                       QStringLiteral("激活码"), QStringLiteral("结果")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->horizontalHeader()->setSectionResizeMode(kCodeColumn, QHeaderView::Stretch);
    layout->addWidget(table_);
}

ActivationResultList::~ActivationResultList() = default;

void ActivationResultList::reset_codes(const QStringList& codes)
{
    codes_ = codes;
    statuses_.clear();
    states_.assign(codes.size(), 0);
    table_->setRowCount(0);
    table_->setRowCount(codes.size());
    for (int row = 0; row < codes.size(); ++row) {
        auto* number = plain_item(QString::number(row + 1));
        number->setTextAlignment(Qt::AlignCenter);
        table_->setItem(row, 0, number);
        for (int column = 1; column <= kDetailColumns; ++column)
            table_->setItem(row, column, plain_item(kDash));
        table_->setItem(row, kCodeColumn, plain_item(codes[row]));
        statuses_.append(QStringLiteral("等待中"));
        auto* status = plain_item(statuses_.last());
        status->setForeground(state_colour(0));
        table_->setItem(row, kStatusColumn, status);
    }
}

void ActivationResultList::set_row_details(int row, const QStringList& details)
{
    if (row < 0 || row >= codes_.size() || details.size() != kDetailColumns)
        return;
    for (int i = 0; i < kDetailColumns; ++i)
        table_->item(row, i + 1)->setText(details[i].isEmpty() ? kDash : details[i]);
}

QStringList ActivationResultList::details(int row) const
{
    QStringList out;
    if (row < 0 || row >= codes_.size())
        return out;
    for (int i = 0; i < kDetailColumns; ++i)
        out.append(table_->item(row, i + 1)->text());
    return out;
}

void ActivationResultList::set_row_status(int row, const QString& text, int state, bool follow)
{
    if (row < 0 || row >= codes_.size())
        return;
    statuses_[row] = text;
    states_[row] = state;
    QTableWidgetItem* item = table_->item(row, kStatusColumn);
    item->setText(text);
    item->setForeground(state_colour(state));
    table_->resizeColumnToContents(kStatusColumn);
    if (follow) {
        table_->setCurrentCell(row, kStatusColumn);
        table_->scrollToItem(item, QAbstractItemView::PositionAtBottom);
    }
}

ActivationResultOverlay::ActivationResultOverlay(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("activationResultOverlay"));
    setFont(components::make_ui_font(this, 12.5, QFont::Normal));

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("activationResultPanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    panel_->setStyleSheet(QStringLiteral("#activationResultPanel { background:#ffffff; border-radius:12px; }"));
    auto* shadow = new components::DropShadowEffect(panel_);
    shadow->setBlurRadius(84);
    shadow->setOffset(0, 32);
    shadow->setColor(QColor(17, 17, 17, 77));
    panel_->setGraphicsEffect(shadow);

    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(26, 24, 26, 21);
    layout->setSpacing(0);

    title_ = plain_label(QStringLiteral("批量激活中"), panel_);
    title_->setObjectName(QStringLiteral("activationResultTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("QLabel { color:#111111; %1 }")
                              .arg(components::ui_font_css(this, 15, QFont::Bold)));
    layout->addWidget(title_);

    metadata_ = plain_label(QString(), panel_);
    metadata_->setObjectName(QStringLiteral("activationResultMetadataStatus"));
    metadata_->setWordWrap(true);
    metadata_->setStyleSheet(QStringLiteral("QLabel { color:#b2463e; %1 }")
                                 .arg(components::ui_font_css(this, 12, QFont::Normal)));
    metadata_->hide();
    layout->addWidget(metadata_);
    layout->addSpacing(18);

    auto* stats = new QWidget(panel_);
    stats->setObjectName(QStringLiteral("activationResultStats"));
    auto* stats_row = new QHBoxLayout(stats);
    stats_row->setContentsMargins(1, 1, 1, 1);
    stats_row->setSpacing(0);
    const QStringList names {QStringLiteral("总数"), QStringLiteral("成功"), QStringLiteral("已被激活"),
                             QStringLiteral("失败")};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new QWidget(stats);
        cell->setObjectName(QStringLiteral("activationResultStat"));
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(8, 15, 8, 15);
        column->setSpacing(4);
        stat_values_[i] = plain_label(QStringLiteral("0"), cell);
        stat_values_[i]->setObjectName(QStringLiteral("activationResultStatValue"));
        stat_values_[i]->setAlignment(Qt::AlignCenter);
        stat_values_[i]->setFixedHeight(30);
        auto* name = plain_label(names[i], cell);
        name->setAlignment(Qt::AlignCenter);
        name->setStyleSheet(QStringLiteral("QLabel { color:#6b6b6b; %1 }")
                                .arg(components::ui_font_css(this, 11, QFont::Normal)));
        column->addWidget(stat_values_[i]);
        column->addWidget(name);
        stats_row->addWidget(cell, 1);
    }
    layout->addWidget(stats);
    layout->addSpacing(16);

    progress_ = new QProgressBar(panel_);
    progress_->setObjectName(QStringLiteral("activationResultProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(5);
    layout->addWidget(progress_);
    layout->addSpacing(16);

    list_ = new ActivationResultList(panel_);
    layout->addWidget(list_, 1);
    layout->addSpacing(18);

    action_ = new components::Button(QStringLiteral("取消"), components::ButtonPrimary, panel_);
    action_->setObjectName(QStringLiteral("activationResultAction"));
    action_->set_design_size(QSizeF(168, 36));
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    connect(action_, &QPushButton::clicked, this, &ActivationResultOverlay::on_action);

    set_stats(0, 0, 0, 0);
}

ActivationResultOverlay::~ActivationResultOverlay() = default;

void ActivationResultOverlay::set_action_handler(std::function<void()> handler)
{
    handler_ = std::move(handler);
}

void ActivationResultOverlay::set_finished(bool finished)
{
    finished_ = finished;
    action_->setText(finished ? QStringLiteral("完成") : QStringLiteral("取消"));
    title_->setText(finished ? QStringLiteral("激活结果") : QStringLiteral("批量激活中"));
    progress_->setVisible(!finished);
}

void ActivationResultOverlay::set_metadata_status(const QString& text)
{
    metadata_->setText(text);
    metadata_->setVisible(!text.isEmpty());
}

void ActivationResultOverlay::set_stats(int total, int succeeded, int failed, int already)
{
    const int values[4] = {total, succeeded, already, failed};
    const char* colours[4] = {"#111111", "#111111", "#b8860b", "#b2463e"};
    const QString font = components::ui_font_css(this, 20, QFont::Bold);
    for (int i = 0; i < 4; ++i) {
        const QString colour = i > 0 && values[i] == 0 ? QStringLiteral("#d8d8d8") : QString::fromLatin1(colours[i]);
        stat_values_[i]->setText(QString::number(values[i]));
        stat_values_[i]->setStyleSheet(QStringLiteral("QLabel { color:%1; %2 }").arg(colour, font));
    }
}

void ActivationResultOverlay::set_progress(int percent)
{
    progress_->setValue(qBound(0, percent, 100));
}

void ActivationResultOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(17, 17, 17, 82));
}

void ActivationResultOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_panel();
}

void ActivationResultOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    place_panel();
}

void ActivationResultOverlay::mousePressEvent(QMouseEvent* event)
{
    if (finished_ && !panel_->geometry().contains(event->pos()))
        hide();
    event->accept();
}

void ActivationResultOverlay::place_panel()
{
    const int w = std::min(static_cast<int>(std::floor(0.94 * width() + 0.5)), 1399);
    const int h = std::min(static_cast<int>(std::floor(0.94 * height() + 0.5)), 818);
    panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void ActivationResultOverlay::on_action()
{
    if (finished_)
        hide();
    else if (handler_)
        handler_();
}

}  // namespace orvane::ui
