/*
 * Cuts pasted text into lines, pairs line k with target k, and types each line segment by segment
 * through a send callback. While idle, an edit runs refresh_rows, which fills lines_ and the table
 * and decides whether a run may start. A run then loops: schedule_step queues run_step on the
 * event loop, run_step sends the step named by current_target_ and current_segment_, and
 * finish_step moves those two on and schedules again, until finish_run. lines_ must not change
 * during a run, so both input fields are disabled and their change handlers do nothing while
 * running_ is set.
 */
#include "ui/wall/batch_paste_dialog.h"

#include "core/control_messages.h"
#include "ui/components/button.h"
#include "ui/components/dialog_frame.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_frame.h"
#include "ui/components/window_sizing.h"
#include "ui/components/window_title_bar.h"
#include "ui/wall/batch_paste_bubble.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui::components {

namespace {

const QSize kDesignSize(1082, 977);
const QSize kMinimumSize(898, 686);
constexpr int kTabKeyCode = 61;
constexpr int kBubbleGap = 15;

const char* const kPending = "#9a9a9a";
const char* const kActive = "#111";
const char* const kError = "#b2463e";

QLabel* make_label(const QString& text, double size, int weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(make_ui_font(label, size, weight));
    return label;
}

QString style_colour(const char* colour)
{
    return QStringLiteral("color:%1;").arg(QLatin1String(colour));
}

}  // namespace

// Trimming comes before the cut, so blanks around an inner separator stay in the segments: " a
// ---- b " cut at "----" gives "a " and " b". It also removes the carriage return of CRLF text. A
// trailing separator leaves an empty last segment, so "a----" gives "a" and "".
std::vector<BatchPasteLine> parse_batch_lines(const QString& text, const QString& separator)
{
    std::vector<BatchPasteLine> lines;
    for (const QString& part : text.split(QLatin1Char('\n'), Qt::KeepEmptyParts)) {
        const QString line = part.trimmed();
        if (line.isEmpty())
            continue;
        // An empty separator is handled apart because QString::split would take it as a cut
        // between all characters.
        QStringList segments = separator.isEmpty()
                                   ? QStringList{line}
                                   : line.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
        lines.push_back({line, std::move(segments)});
    }
    return lines;
}

// For the segments "a", "" and "c", step 0 pastes "a", step 1 sends only the Tab pair, and step 2
// sends the Tab pair and pastes "c", so an empty middle segment still moves past its field. An
// empty first segment, or an index past the end, yields no messages.
std::vector<std::string> batch_step_messages(const QStringList& segments, std::size_t segment)
{
    std::vector<std::string> messages;
    if (segment >= std::size_t(segments.size()))
        return messages;
    if (segment > 0) {
        messages.push_back(core::key_message(kTabKeyCode, 0, 0));
        messages.push_back(core::key_message(kTabKeyCode, 1, 0));
    }
    const QString& text = segments[int(segment)];
    if (!text.isEmpty())
        messages.push_back(core::paste_message(text.toStdString(), true));
    return messages;
}

BatchPasteDialog::BatchPasteDialog(QObject* owner, std::vector<BatchPasteTarget> targets, SendMessages send_messages)
    : QDialog(nullptr, Qt::Window), targets_(std::move(targets)), send_messages_(std::move(send_messages))
{
    if (owner)
        connect(owner, &QObject::destroyed, this, &QWidget::close);
    setObjectName(QStringLiteral("batchPasteDialog"));
    setWindowModality(Qt::NonModal);
    setWindowTitle(QStringLiteral("批量粘贴"));
    // The dialog has no parent to delete it, so closing frees it. It must therefore be created
    // with new, and pointers to it held across a close must be weak.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(make_ui_font(this, 12.5, kWeightNormal));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    card_ = new FormPanel(this);
    card_->set_border_color(QColor(QStringLiteral("#dcdcdc")));
    outer->addWidget(card_);
    auto* card_layout = new QVBoxLayout(card_);
    card_layout->setContentsMargins(0, 0, 0, 0);
    card_layout->setSpacing(0);

    auto* body = new QWidget(card_);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(26, 18, 26, 18);
    body_layout->setSpacing(0);
    card_layout->addWidget(body, 1);

    // The input box: a header with the line count over the editor.
    auto* box = new QFrame(body);
    box->setObjectName(QStringLiteral("batchPasteInputBox"));
    box->setStyleSheet(QStringLiteral(
        "QFrame#batchPasteInputBox { background:#fafafa;border:1px solid #e8e8e8;border-radius:10px; }"));
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(1, 1, 1, 1);
    box_layout->setSpacing(0);
    auto* box_header = new QWidget(box);
    auto* header_layout = new QHBoxLayout(box_header);
    header_layout->setContentsMargins(16, 9, 16, 9);
    header_layout->setSpacing(11);
    header_layout->addWidget(make_label(QStringLiteral("粘贴内容"), 12.5, kWeightSemiBold, box_header));
    header_layout->addStretch();
    line_count_ = make_label(QString(), 11.5, kWeightNormal, box_header);
    line_count_->setStyleSheet(style_colour(kPending));
    header_layout->addWidget(line_count_);
    box_layout->addWidget(box_header);
    input_ = new QPlainTextEdit(box);
    input_->setObjectName(QStringLiteral("batchPasteInput"));
    input_->setFont(make_ui_font(input_, 12.5, kWeightNormal));
    input_->setFrameStyle(QFrame::NoFrame);
    input_->setFixedHeight(169);
    input_->setPlaceholderText(QStringLiteral("一行一条，例如：账号----密码（也可以只写账号）"));
    input_->setStyleSheet(QStringLiteral("QPlainTextEdit { background:transparent;border:0;border-top:1px solid "
                                         "#e8e8e8;padding:9px 12px;color:#111; }"));
    box_layout->addWidget(input_);
    body_layout->addWidget(box);

    // The separator row.
    auto* separator_row = new QHBoxLayout;
    separator_row->setContentsMargins(0, 13, 0, 11);
    separator_row->setSpacing(11);
    separator_row->addWidget(make_label(QStringLiteral("分隔符"), 12.5, kWeightNormal, body));
    separator_ = new Input(Input::Plain, body);
    separator_->setObjectName(QStringLiteral("batchPasteSeparator"));
    separator_->setText(QStringLiteral("----"));
    separator_->setMaxLength(6);
    separator_->setFixedSize(90, 38);
    separator_->setAlignment(Qt::AlignCenter);
    separator_->setToolTip(QStringLiteral("每行按它拆成几段，段间自动按 Tab；留空则整行不分段"));
    separator_row->addWidget(separator_);
    auto* note = make_label(QStringLiteral("每行按它拆开，段间自动按 Tab 逐段输入"), 11.5, kWeightNormal, body);
    note->setStyleSheet(style_colour(kPending));
    separator_row->addWidget(note);
    separator_row->addStretch();
    target_count_ = make_label(QString(), 12.5, kWeightSemiBold, body);
    separator_row->addWidget(target_count_);
    body_layout->addLayout(separator_row);

    // The row list.
    auto* list = new QScrollArea(body);
    list->setObjectName(QStringLiteral("batchPasteList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rail below stands in for the native bar.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(
        QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget { background:transparent;border:0; }"));
    list_body_ = new QWidget;
    list_layout_ = new QVBoxLayout(list_body_);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(0);
    list->setWidget(list_body_);
    new ScrollRail(list->verticalScrollBar(), list);
    body_layout->addWidget(list, 1);

    // The footer: hint, cancel, start.
    auto* footer = new QFrame(card_);
    footer->setObjectName(QStringLiteral("batchPasteFooter"));
    footer->setStyleSheet(QStringLiteral("QFrame#batchPasteFooter { border:0;border-top:1px solid #e8e8e8; }"));
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(26, 16, 26, 16);
    footer_layout->setSpacing(13);
    hint_ = make_label(QString(), 11.5, kWeightNormal, footer);
    hint_->setObjectName(QStringLiteral("batchPasteHint"));
    hint_->setWordWrap(true);
    // An ignored width hint lets a long text wrap in the space left over instead of pushing the
    // two buttons aside.
    hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer_layout->addWidget(hint_, 1);
    auto* cancel = new Button(QStringLiteral("取消"), ButtonSecondary, footer);
    cancel->setObjectName(QStringLiteral("batchPasteCancel"));
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    footer_layout->addWidget(cancel);
    start_ = new Button(QStringLiteral("开始输入"), ButtonPrimary, footer);
    start_->setObjectName(QStringLiteral("batchPasteGo"));
    footer_layout->addWidget(start_);
    card_layout->addWidget(footer);

    // The mismatch bubble floats over the card.
    bubble_ = new BatchPasteBubble(card_);
    bubble_->setObjectName(QStringLiteral("batchPasteMismatch"));
    bubble_->setFont(make_ui_font(bubble_, 11.5, kWeightNormal));
    bubble_->setWordWrap(true);
    bubble_->setMaximumWidth(502);
    auto* shadow = new DropShadowEffect(bubble_);
    shadow->setBlurRadius(29);
    shadow->setOffset(0, 11);
    shadow->setColor(QColor(17, 17, 17, 36));
    bubble_->setGraphicsEffect(shadow);
    bubble_->hide();

    // The header row is not entered in row_labels_, so row_labels_[i] belongs to targets_[i];
    // set_status and refresh_rows rely on that match.
    add_row(-1, QStringLiteral("云机（按勾选先后）"), QStringLiteral("将输入的内容"), true);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const BatchPasteTarget& target = targets_[i];
        // These cells are rich text, so name and detail are escaped before the grey span is put
        // around the detail.
        add_row(int(i), target.name.toHtmlEscaped() + QStringLiteral(" <span style='color:#999;'>") +
                            target.detail.toHtmlEscaped() + QStringLiteral("</span>"),
                QStringLiteral("—"), false);
    }
    list_layout_->addStretch();

    // Connected only once all widgets exist, because refresh_rows writes to the labels, the bubble
    // and the start button. The separator's initial setText above therefore triggers nothing, and
    // the explicit call below does the first fill.
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        if (!running_)
            refresh_rows();
    });
    connect(separator_, &QLineEdit::textChanged, this, [this] {
        if (!running_)
            refresh_rows();
    });
    connect(start_, &QPushButton::clicked, this, &BatchPasteDialog::start_run);
    connect(this, &QDialog::finished, this, &BatchPasteDialog::handle_finished);

    qInfo().noquote() << "[batch-paste] event=open trace_build=batch-audio-fix-20261016 dialog=" << this
                      << "targets=" << targets_.size();
    refresh_rows();
    frame_window();
}

BatchPasteDialog::~BatchPasteDialog()
{
    // A QPointer to the dialog still reads as set while this body runs, so the new id and the
    // cleared flag are what make finish_step turn away a completion arriving now.
    ++run_id_;
    running_ = false;
}

// The frameless frame with its title bar, then the title bar and the card
// moved onto a window canvas that scales the design size to the window.
void BatchPasteDialog::frame_window()
{
    resize(kDesignSize);
    DialogFrameWatcher* frame = apply_dialog_frame(this, windowTitle(), true);
    WindowTitleBar* bar = frame ? frame->title_bar() : nullptr;

    auto* root = new QWidget;
    root->setFont(font());
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (bar) {
        bar->setParent(root);
        column->addWidget(bar);
    }
    auto* content = new QWidget(root);
    QLayout* own = layout();
    content->setLayout(own);  // takes the layout and its widgets over
    own->setContentsMargins(1, 1, 1, 1);
    column->addWidget(content, 1);

    // Read back after the frame was applied, not taken from kDesignSize, so that a size change
    // made by the frame counts.
    const QSize design = size();
    auto* canvas = new WindowCanvas(root, design, this);
    canvas->setObjectName(QStringLiteral("batchPasteCanvas"));
    // A widget holds one layout at a time. This one can be installed only because the first has
    // just been handed to content, so the move has to come before it.
    auto* canvas_layout = new QVBoxLayout(this);
    canvas_layout->setContentsMargins(0, 0, 0, 0);
    canvas_layout->setSpacing(0);
    canvas_layout->addWidget(canvas);
    // Changing a widget's parent hides it, so the bar has to be shown again after its move.
    if (bar)
        bar->show();
    if (frame && frame->ring())
        frame->ring()->raise();
    setProperty("windowDesignSize", design);

    fit_window_to_screen(this, design, kMinimumSize);
    QPointer<BatchPasteDialog> self(this);
    install_screen_watcher(this, [self] {
        if (self)
            fit_window_to_screen(self, design_extent(self), kMinimumSize);
    });
    center_in_work_area(this);
}

// Each row has its own layout, so columns line up only if widths don't depend on the text. The
// ignored width hint leaves name and content to their stretch factors, 9 to 18. In a row 1008 px
// wide, margins, gaps and the two fixed cells take 208, and the remaining 800 split into about 267
// and 533.
QLabel* BatchPasteDialog::make_row_label(const QString& text, Qt::TextFormat format, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(format);
    label->setText(text);
    label->setFont(make_ui_font(label, 11.5, kWeightNormal));
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void BatchPasteDialog::add_row(int index, const QString& name, const QString& content, bool header)
{
    auto* row = new QFrame(list_body_);
    row->setObjectName(QStringLiteral("batchPasteRow"));
    row->setMinimumHeight(55);
    row->setStyleSheet(QStringLiteral("QFrame#batchPasteRow { border:0;border-bottom:1px solid #eeeeee;%1 }")
                           .arg(header ? QStringLiteral("background:#f7f7f7;") : QString()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(11, 9, 11, 9);
    layout->setSpacing(11);

    QLabel* number =
        make_row_label(header ? QStringLiteral("#") : QString::number(index + 1), Qt::PlainText, row);
    number->setFixedWidth(26);
    number->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    number->setStyleSheet(style_colour(kPending));
    layout->addWidget(number);

    const Qt::TextFormat format = header ? Qt::PlainText : Qt::RichText;
    layout->addWidget(make_row_label(name, format, row), 9);
    QLabel* content_label = make_row_label(content, format, row);
    if (!header)
        content_label->setStyleSheet(QStringLiteral("color:#777;"));
    layout->addWidget(content_label, 18);

    // Plain text, because finish_step puts the send operation's error message here unescaped.
    QLabel* status = make_row_label(header ? QStringLiteral("状态") : QStringLiteral("待输入"), Qt::PlainText, row);
    status->setFixedWidth(127);
    status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setWordWrap(true);
    status->setStyleSheet(style_colour(kPending));
    layout->addWidget(status);

    list_layout_->addWidget(row);
    if (!header)
        row_labels_.emplace_back(content_label, status);
}

void BatchPasteDialog::set_status(std::size_t row, const QString& text, const char* colour)
{
    if (row >= row_labels_.size())
        return;
    QLabel* status = row_labels_[row].second;
    status->setText(text);
    status->setStyleSheet(style_colour(colour));
}

void BatchPasteDialog::set_hint(const QString& text, const char* colour)
{
    hint_->setText(text);
    hint_->setStyleSheet(style_colour(colour));
}

void BatchPasteDialog::refresh_rows()
{
    // The id moves on but running_ stays as it is, so this may be called only while idle: during a
    // run it would drop the queued step or the pending completion, and nothing would carry the run
    // on.
    ++run_id_;
    sent_ = 0;
    failed_ = 0;
    const QString separator = separator_->text();
    lines_ = parse_batch_lines(input_->toPlainText(), separator);

    // Segments and separator are escaped one by one and joined afterwards. Escaping the joined
    // string would also turn this span into visible text.
    const QString joint =
        QStringLiteral("<span style='color:#ccc;'>") + separator.toHtmlEscaped() + QStringLiteral("</span>");
    // The table has one row per target, not per line. With 5 lines and 3 targets the last two
    // lines appear only in the counts; with 2 lines the third row shows a dash.
    for (std::size_t j = 0; j < row_labels_.size(); ++j) {
        QString content = QStringLiteral("—");
        if (j < lines_.size()) {
            QStringList escaped;
            for (const QString& segment : lines_[j].segments)
                escaped << segment.toHtmlEscaped();
            content = escaped.join(joint);
        }
        row_labels_[j].first->setText(content);
        set_status(j, QStringLiteral("待输入"), kPending);
    }

    const std::size_t rows = lines_.size();
    const std::size_t targets = targets_.size();
    line_count_->setText(QStringLiteral("共 %1 行").arg(rows));
    target_count_->setText(QStringLiteral("目标 %1 台").arg(targets));

    // Empty input is no mismatch; the hint asks for text instead. With 3 lines and 2 targets the
    // bubble shows, the hint stays empty and start is disabled.
    const bool mismatch = rows >= 1 && rows != targets;
    bubble_->setText(QStringLiteral("内容 %1 条 ≠ 云机 %2 台，两边数量必须一样才能按顺序对上").arg(rows).arg(targets));
    bubble_->setVisible(mismatch);

    QString hint;
    if (targets == 0)
        hint = QStringLiteral("没有可上号的云机");
    else if (rows == 0)
        hint = QStringLiteral("请粘贴内容，一行一条（每行按分隔符拆开，依次输入）");
    else if (!mismatch)
        hint = QStringLiteral("共 %1 条 · %2 台云机，按顺序输入到各自的登录框").arg(rows).arg(targets);
    set_hint(hint, targets == 0 ? kError : "#888");

    start_->setText(QStringLiteral("开始输入"));
    // This is the gate for a run: start_run checks the button's state, and run_step then relies on
    // a line for every target and on a callable send operation, since calling an empty
    // std::function throws.
    const bool enabled = rows >= 1 && rows == targets && bool(send_messages_);
    start_->setEnabled(enabled);

    // Logs only when the line count or the enabled state changes, so typing within a line adds
    // nothing. The initial -1 matches no count, which makes the first call log.
    if (std::int64_t(rows) != logged_rows_ || enabled != logged_enabled_) {
        qInfo().noquote() << "[batch-paste] event=input_state dialog=" << this << "rows=" << rows
                          << "targets=" << targets << "enabled=" << enabled;
        logged_rows_ = std::int64_t(rows);
        logged_enabled_ = enabled;
    }
    QPointer<BatchPasteDialog> self(this);
    // Placed on a later pass of the event loop, so that the layout can first take in the new
    // texts; the bubble's place depends on where the button ends up.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->place_bubble();
    });
}

void BatchPasteDialog::place_bubble()
{
    // isHidden reports the bubble's own hide state, so it can be placed even before the dialog
    // itself is on screen.
    if (!bubble_ || !start_ || bubble_->isHidden())
        return;
    bubble_->adjustSize();
    QWidget* area = bubble_->parentWidget();
    const QPoint corner = start_->mapTo(area, QPoint(start_->width() - 1, 0));
    // Lines up the right edges in the card's coordinates. With the corner at (1000, 900) and a
    // bubble of 300 by 50, x is 701 and y is 835, which leaves 15 px above the button. A bubble
    // too wide for that starts at 0.
    const int x = std::max(0, corner.x() - bubble_->width() + 1);
    bubble_->move(x, corner.y() - kBubbleGap - bubble_->height());
    bubble_->raise();
}

void BatchPasteDialog::start_run()
{
    if (running_ || !start_->isEnabled())
        return;
    running_ = true;
    ++run_id_;
    current_target_ = 0;
    current_segment_ = 0;
    sent_ = 0;
    failed_ = 0;
    qInfo().noquote() << "[batch-paste] event=start dialog=" << this << "run=" << run_id_
                      << "rows=" << lines_.size() << "targets=" << targets_.size();
    input_->setEnabled(false);
    separator_->setEnabled(false);
    start_->setEnabled(false);
    bubble_->hide();
    for (std::size_t j = 0; j < row_labels_.size(); ++j)
        set_status(j, QStringLiteral("待输入"), kPending);
    set_hint(QStringLiteral("按顺序输入中…"), "#888");
    schedule_step();
}

// Going through the event loop keeps sends that complete at once from nesting run_step inside
// finish_step, so the stack does not grow with the number of steps, and status changes can be
// painted in between.
void BatchPasteDialog::schedule_step()
{
    QPointer<BatchPasteDialog> self(this);
    const std::uint64_t run = run_id_;
    QTimer::singleShot(0, this, [self, run] {
        if (self && self->run_id_ == run)
            self->run_step();
    });
}

void BatchPasteDialog::run_step()
{
    if (!running_)
        return;
    if (current_target_ >= targets_.size()) {
        finish_run();
        return;
    }
    const std::size_t t = current_target_;
    const QStringList segments = t < lines_.size() ? lines_[t].segments : QStringList();
    // A line of one segment shows no counter; the second of three segments shows 2/3.
    if (segments.size() < 2)
        set_status(t, QStringLiteral("输入中"), kActive);
    else
        set_status(t, QStringLiteral("输入中 %1/%2").arg(current_segment_ + 1).arg(segments.size()), kActive);

    const std::vector<std::string> messages = batch_step_messages(segments, current_segment_);
    qInfo().noquote() << "[batch-paste] event=step_begin dialog=" << this << "run=" << run_id_
                      << "target_index=" << (t + 1) << "segment=" << (current_segment_ + 1)
                      << "segments=" << segments.size() << "messages=" << messages.size();
    QPointer<BatchPasteDialog> self(this);
    const std::uint64_t run = run_id_;
    // An empty first segment has nothing to send and counts as a success at once. For "----pw" the
    // run passes straight to step 1, which sends the Tab pair and pastes "pw".
    if (messages.empty()) {
        finish_step(self, run, QString());
        return;
    }
    // The send may complete at once (a check failed): nothing here runs after it.
    send_messages_(targets_[t], messages, [self, run](QString error) { finish_step(self, run, error); });
}

// Static, because a completion may arrive after the dialog is gone: the pointer is tested before
// any member is touched. The send operation must call its completion exactly once per step. The id
// tells runs apart, not steps, so a second call would advance the following step as well, and
// without a call the run waits with its fields disabled.
void BatchPasteDialog::finish_step(QPointer<BatchPasteDialog> dialog, std::uint64_t run, const QString& error)
{
    if (!dialog || !dialog->running_ || dialog->run_id_ != run)
        return;
    BatchPasteDialog& d = *dialog;
    const std::size_t t = d.current_target_;
    qInfo().noquote() << "[batch-paste] event=step_result dialog=" << dialog.data() << "run=" << run
                      << "target_index=" << (t + 1) << "segment=" << (d.current_segment_ + 1)
                      << "step_completion_ok=" << error.isEmpty();
    // A failure skips the target's remaining segments but does not end the run; the next target
    // starts at segment 0. If one of three targets fails, the run ends with sent_ at 2 and failed_
    // at 1.
    if (!error.isEmpty()) {
        d.set_status(t, QStringLiteral("失败 · ") + error, kError);
        ++d.failed_;
        ++d.current_target_;
        d.current_segment_ = 0;
    } else {
        // sent_ counts targets, not segments. For a line of two segments the first success raises
        // the index to 1 and the same target goes on; the second raises it to 2, which reaches the
        // count and closes the target.
        ++d.current_segment_;
        const std::size_t count = t < d.lines_.size() ? std::size_t(d.lines_[t].segments.size()) : 0;
        if (d.current_segment_ >= count) {
            d.set_status(t, QStringLiteral("已发送"), kActive);
            ++d.sent_;
            ++d.current_target_;
            d.current_segment_ = 0;
        }
    }
    d.schedule_step();
}

// The start button stays disabled here and only its text changes, so the same content can't be
// sent twice by another click. Editing either field runs refresh_rows, which restores the button.
void BatchPasteDialog::finish_run()
{
    running_ = false;
    input_->setEnabled(true);
    separator_->setEnabled(true);
    if (failed_ > 0) {
        start_->setText(QStringLiteral("已完成"));
        set_hint(QStringLiteral("已发送 %1 条 · 失败 %2 条（原因见各行状态）").arg(sent_).arg(failed_), kError);
    } else {
        start_->setText(QStringLiteral("已发送 %1 条").arg(sent_));
        set_hint(QStringLiteral("已发送 %1 条，请在云机中核对输入结果").arg(sent_), "#777");
    }
    qInfo().noquote() << "[batch-paste] event=finished dialog=" << this << "run=" << run_id_ << "done=" << sent_
                      << "failed=" << failed_;
    if (run_finished_) {
        // The callback runs from a copy because it may replace run_finished_ or destroy the
        // dialog; for the same reason no member is used after the call.
        auto finished = run_finished_;
        finished();
    }
}

// Closing in mid-run abandons it: no further step is sent and run_finished_ is not called.
// Messages already handed to the send operation are not withdrawn, and their completion is
// ignored.
void BatchPasteDialog::handle_finished()
{
    qInfo().noquote() << "[batch-paste] event=closed dialog=" << this << "busy=" << running_ << "done=" << sent_
                      << "failed=" << failed_;
    running_ = false;
    ++run_id_;
}

void BatchPasteDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The bubble is in no layout, so it has to follow the start button by hand.
    place_bubble();
}

bool BatchPasteDialog::nativeEvent(const QByteArray& event_type, void* message, long* result)
{
    // The frame code sees each native event first; QDialog gets only those it does not claim.
    if (handle_frame_native_event(this, event_type, message, result))
        return true;
    return QDialog::nativeEvent(event_type, message, result);
}

}  // namespace orvane::ui::components
