// The cloud disk page's transfer list ("传输任务"): one row per upload, the
// running download, finished transfers, the install-sync notice and install
// or push tasks, newest first. Row widgets are kept per key and only updated.
#include "ui/clouddisk/cloud_disk_page.h"

#include "ui/clouddisk/cloud_disk_widgets.h"
#include "ui/clouddisk/cloud_file_texts.h"
#include "ui/clouddisk/storage_gauges.h"
#include "ui/components/button.h"
#include "ui/components/line_label.h"
#include "ui/components/list_row.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui {

namespace {

// Row keys are more than labels: upload_id_of and run_transfer_action parse them back. An upload
// key carries the entry id, as in "upload:17", while a done key carries the record's position in
// finished_, as in "done:3".
const QString kUploadKey = QStringLiteral("upload:");
const QString kDoneKey = QStringLiteral("done:");

// "archived_success" counts as success just for a plain file. An install task in that state is
// neither successful nor finished here, and task_status shows its raw state text.
bool task_successful(const core::CloudInstallTask& task)
{
    return task.state == "success" || (task.plain_file && task.state == "archived_success");
}

// Decides which tasks may leave the list: the row's clear button, the footer and
// clear_finished_transfers rely on it, and a sync error leaves such tasks' rows as they are.
bool task_finished(const core::CloudInstallTask& task)
{
    return task_successful(task) || task.state == "failed";
}

// Plain files and installs share the same states but get different wording. A state not named here
// falls through and is shown as it came, so an unfamiliar one still gives the row some text.
QString task_status(const core::CloudInstallTask& task)
{
    const bool push = task.plain_file;
    if (task.state == "queued")
        return QStringLiteral("等待设备接收");
    if (task.state == "accepted")
        return QStringLiteral("准备下载");
    if (task.state == "downloading")
        return push ? QStringLiteral("下载文件") : QStringLiteral("下载 APK");
    if (task.state == "installing")
        return push ? QStringLiteral("正在保存") : QStringLiteral("系统安装");
    if (task_successful(task))
        return push ? QStringLiteral("保存成功") : QStringLiteral("安装成功");
    if (task.state == "failed")
        return push ? QStringLiteral("推送失败") : QStringLiteral("安装失败");
    return QString::fromStdString(task.state);
}

// Qt does not re-evaluate style sheet rules that select on a dynamic property when the property
// changes. Unpolishing and polishing again makes the new value take effect.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Takes every item out of a layout; widgets are hidden and deleted later.
void empty_layout(QLayout* layout)
{
    // takeAt hands the item over to the caller, and deleting the item does not delete its widget,
    // so each is disposed of separately. The loop ends when takeAt returns null for an empty
    // layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// Both numbers use the unit that format_size picks for the total, so they can be compared at a
// glance. With a total of 5242880 shown in MB and 2621440 done, the result is "2.50/5.00MB".
QString format_transfer_amount(std::int64_t done, std::int64_t total)
{
    // Takes the text after the last space as the unit, so this depends on format_size putting a
    // space before it.
    const QString unit = format_size(total).section(QLatin1Char(' '), -1);
    double divisor = 1;
    if (unit == QLatin1String("KB"))
        divisor = 1024;
    else if (unit == QLatin1String("MB"))
        divisor = 1048576;
    else if (unit == QLatin1String("GB"))
        divisor = 1073741824;
    // Whole bytes need no fraction; the larger units get two decimals.
    const int decimals = unit == QLatin1String("B") ? 0 : 2;
    return QStringLiteral("%1/%2%3")
        .arg(double(done) / divisor, 0, 'f', decimals)
        .arg(double(total) / divisor, 0, 'f', decimals)
        .arg(unit);
}

// Turns the page's separate sources into one sorted list of plain row data without touching a
// widget. The action string set on each row is what run_transfer_action later dispatches on, and
// an empty one means the row has no button.
std::vector<TransferRow> build_transfer_rows(const TransferSources& sources)
{
    std::vector<TransferRow> rows;
    for (const UploadEntry& entry : sources.uploads) {
        // Ids at or below the watermark were handed out before the page was last left. Such
        // uploads may still be running, but they are no longer listed.
        if (entry.id <= sources.watermark)
            continue;
        TransferRow row;
        row.key = kUploadKey + QString::number(entry.id);
        row.name = QString::fromStdString(entry.name);
        row.percent = entry.percent;
        // The failed test has to come first: mark_upload_failed sets pending as well, so a failed
        // entry would otherwise show as queued.
        row.state = entry.failed ? QStringLiteral("failed")
                    : entry.pending ? QStringLiteral("queued")
                                    : QStringLiteral("uploading");
        row.status = entry.status;
        row.detail = entry.failed ? entry.detail : QString();
        // The clock starts with the first progress report past stage 0. Until then there is
        // nothing sent to show, so the stats hold just the total size.
        row.active = entry.clock.isValid();
        row.time = entry.queued_at;
        row.order = entry.id;
        row.stats = row.active ? format_transfer_amount(entry.sent, entry.total) : format_size(entry.total);
        // The status text doubles as the state here and in sample_upload_speed, so a change of
        // this wording has to be made in each of these places. A sample time of 0 means that no
        // speed has been measured yet, which gives the dash.
        if (row.active && !entry.failed && entry.status == QStringLiteral("正在上传")) {
            row.speed = entry.sample_time == 0
                            ? QStringLiteral("—/s")
                            : format_size(std::int64_t(entry.speed)).remove(QLatin1Char(' ')) + QStringLiteral("/s");
        }
        row.action = entry.failed ? QStringLiteral("retry") : QStringLiteral("cancel");
        rows.push_back(std::move(row));
    }
    // There is a single download row, so its key is fixed and carries no id. It obeys the same
    // watermark as the uploads.
    const DownloadRow& download = sources.download;
    if (download.active && download.id > sources.watermark) {
        TransferRow row;
        row.key = QStringLiteral("download");
        row.name = QString::fromStdString(download.name);
        row.time = download.started;
        row.order = download.id;
        row.percent = download.percent;
        row.state = QStringLiteral("downloading");
        row.status = download.status;
        // The amount received is worked out from the percentage: a 2000-byte file at 35 percent
        // counts as 700 bytes.
        row.detail = QStringLiteral("%1 / %2")
                         .arg(format_size(download.size * download.percent / 100), format_size(download.size));
        row.action = QStringLiteral("stop");
        rows.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < sources.finished.size(); ++i) {
        const TransferRecord& record = sources.finished[i];
        TransferRow row;
        // The key is a position, so it fits finished_ just as it stands now. Appending keeps
        // earlier positions valid, but after an erase the list must be refreshed before another
        // key is used.
        row.key = kDoneKey + QString::number(i);
        row.name = QString::fromStdString(record.name);
        // A failed transfer stops where it broke off: never a full bar.
        row.percent = record.failed ? std::clamp(record.percent, 0, 99) : 100;
        row.state = record.failed ? QStringLiteral("failed") : QStringLiteral("done");
        row.status = record.failed ? QStringLiteral("失败") : QStringLiteral("已完成");
        row.detail = record.failed ? QString::fromStdString(record.message) : QString();
        row.stats = format_size(record.size);
        row.time = record.time;
        row.order = record.id;
        row.action = QStringLiteral("drop");
        rows.push_back(std::move(row));
    }
    // A failed sync gets a row of its own, without an action, so the error can be seen even when
    // there are no tasks.
    if (!sources.sync_error.isEmpty()) {
        TransferRow row;
        row.key = QStringLiteral("install-sync");
        row.name = QStringLiteral("传输进度同步");
        row.state = QStringLiteral("unknown");
        row.status = QStringLiteral("无法同步传输进度");
        row.detail = sources.sync_error;
        rows.push_back(std::move(row));
    }
    for (const core::CloudInstallTask& task : sources.tasks) {
        TransferRow row;
        row.key = QString::fromStdString(task.id);
        row.name = QString::fromStdString(task.file_name);
        row.time = task.created_at;
        row.stats = format_transfer_amount(task.downloaded, task.bytes);
        // Plain files, and tasks with a negative session id, show the share of bytes downloaded,
        // or 0 when the size is not known to be positive. Other tasks show install_progress, a
        // fraction rounded to the nearest percent: 0.456 becomes 45.6 + 0.5, cut to 46.
        if (task.plain_file || task.session_id < 0)
            row.percent = task.bytes > 0 ? int(task.downloaded * 100 / task.bytes) : 0;
        else
            row.percent = int(task.install_progress * 100 + 0.5);
        row.detail = task.state == "failed"
                         ? QString::fromStdString(task.message)
                         : QStringLiteral("%1 / %2").arg(format_size(task.downloaded), format_size(task.bytes));
        row.state = task_successful(task) ? QStringLiteral("done")
                    : task.state == "failed" ? QStringLiteral("failed")
                                             : QStringLiteral("installing");
        // "saving" is among the states that refresh_transfer_list shows in words, so a plain file
        // being stored reads as text while an install at the same stage shows a percentage.
        if (task.plain_file && task.state == "installing")
            row.state = QStringLiteral("saving");
        row.status = task_status(task);
        // Success fills the bar whatever the counters say, for instance when the last report came
        // before the final bytes or the size is 0.
        if (task_successful(task))
            row.percent = 100;
        if (task_finished(task))
            row.action = QStringLiteral("drop-install");
        // While syncing fails, the last known state of an unfinished task may be out of date, so
        // it is replaced by "unknown" and the error. Finished tasks cannot move on and keep
        // theirs. This must come after the state, status and detail are set above, as it overrides
        // them.
        if (!sources.sync_error.isEmpty() && !task_finished(task)) {
            row.state = QStringLiteral("unknown");
            row.status = QStringLiteral("状态未确认");
            row.detail = sources.sync_error;
        }
        rows.push_back(std::move(row));
    }
    // Newest time first. Files queued in one go share a timestamp, so the higher id then comes
    // first. The key settles what is left, which keeps rows from swapping places between
    // refreshes; it compares as text, so "done:9" precedes "done:10".
    std::stable_sort(rows.begin(), rows.end(), [](const TransferRow& a, const TransferRow& b) {
        if (a.time != b.time)
            return a.time > b.time;
        if (a.order != b.order)
            return a.order > b.order;
        return a.key > b.key;
    });
    return rows;
}

// --- the widgets --------------------------------------------------------------------------------------

std::vector<TransferRow> CloudDiskPage::transfer_rows() const
{
    // The watermark travels with the lists, so the filtering is done in build_transfer_rows and
    // not by each caller.
    return build_transfer_rows(
        TransferSources{uploads_, download_, finished_, install_tasks_, sync_error_, transfer_watermark_});
}

// Builds an empty row and appends it to the list's layout. It gets no key, state or text here:
// refresh_transfer_list fills these in and moves the row to its place, and the optional labels and
// buttons stay hidden until then.
CloudDiskPage::TransferRowWidgets CloudDiskPage::make_transfer_row()
{
    using components::kWeightNormal;
    TransferRowWidgets w;
    auto* row = new components::ListRow(queue_body_);
    w.row = row;
    row->setObjectName(QStringLiteral("cloudDiskQueueRow"));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(11);
    grid->setVerticalSpacing(9);
    grid->setColumnStretch(0, 1);

    w.name = new components::LineLabel(QString(), row);
    w.name->setObjectName(QStringLiteral("cloudDiskQueueRowName"));
    w.name->set_elide(true);
    grid->addWidget(w.name, 0, 0);
    w.percent = new components::LineLabel(QString(), row);
    w.percent->setObjectName(QStringLiteral("cloudDiskQueueRowPercent"));
    w.percent->set_elide(true);
    // The percent label also carries status words and error titles, so its width follows its text
    // while the name column takes the remaining space.
    w.percent->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    w.percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(w.percent, 0, 1);

    auto* amounts = new QHBoxLayout;
    w.stats = new components::LineLabel(QString(), row);
    w.stats->setObjectName(QStringLiteral("cloudDiskQueueRowStats"));
    w.stats->setFont(components::make_ui_font(w.stats, 11.5, kWeightNormal));
    w.stats->hide();
    amounts->addWidget(w.stats);
    amounts->addStretch(1);
    w.speed = new components::LineLabel(QString(), row);
    w.speed->setObjectName(QStringLiteral("cloudDiskQueueRowSpeed"));
    w.speed->setFont(components::make_ui_font(w.speed, 11.5, kWeightNormal));
    w.speed->setStyleSheet(QStringLiteral("color:#9a9a9a;"));
    w.speed->hide();
    amounts->addWidget(w.speed);
    grid->addLayout(amounts, 1, 0, 1, 2);

    w.bar = new CloudTransferProgressBar(row);
    w.bar->setObjectName(QStringLiteral("cloudDiskQueueRowBar"));
    w.bar->setFixedHeight(7);
    // Ignoring the width hint lets the bar fill both columns without forcing a minimum width on
    // the row.
    w.bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    w.bar->setRange(0, 100);
    w.bar->setTextVisible(false);
    grid->addWidget(w.bar, 2, 0, 1, 2);

    w.detail = new components::ParagraphLabel(QString(), row);
    w.detail->setObjectName(QStringLiteral("cloudDiskQueueRowDetail"));
    // The detail can hold a message that came from a server or the transport, so it is shown as
    // plain text and markup in it is not interpreted.
    w.detail->setTextFormat(Qt::PlainText);
    w.detail->setFont(components::make_ui_font(w.detail, 11.5, kWeightNormal));
    w.detail->set_line_height(17.25);
    w.detail->hide();
    grid->addWidget(w.detail, 3, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto make_button = [row](const QString& text, const char* name) {
        auto* button = new components::Button(text, components::ButtonText, row);
        button->setObjectName(QString::fromLatin1(name));
        button->set_font_size(11.5);
        button->setStyleSheet(QStringLiteral("QPushButton {min-height:0;padding:0;border:0;background:transparent;}"));
        button->set_hover_underline(true);
        button->hide();
        return button;
    };
    w.action = make_button(QString(), "cloudDiskQueueRowAction");
    w.cancel = make_button(QStringLiteral("取消"), "cloudDiskQueueRowCancel");
    buttons->addWidget(w.action);
    buttons->addWidget(w.cancel);
    grid->addLayout(buttons, 4, 0, 1, 2);

    // The handlers hold a guarded pointer and read the key when clicked, not when connected. A row
    // widget can be given a new action, and its key is not set yet at this point.
    QPointer<components::ListRow> target(row);
    connect(w.action, &QAbstractButton::clicked, this, [this, target] {
        if (target)
            run_transfer_action(target);
    });
    // This second button is shown beside "retry" on a failed upload, where it removes the entry
    // instead of sending it again.
    connect(w.cancel, &QAbstractButton::clicked, this, [this, target] {
        if (target)
            cancel_upload(upload_id_of(target->property("queueKey").toString()));
    });
    queue_body_->layout()->addWidget(row);
    return w;
}

// Brings the widgets in line with the data in three steps: match old widgets to rows by key, drop
// those left over, then place and fill each row. It is called on every progress report and speed
// sample, so widgets are reused to avoid flicker and to keep a button alive while it is being
// clicked.
void CloudDiskPage::refresh_transfer_list()
{
    // The refresh may be asked for while the list is not built; there is nothing to update then.
    auto* body = queue_body_ ? qobject_cast<QVBoxLayout*>(queue_body_->layout()) : nullptr;
    if (!body || !queue_foot_)
        return;
    // The footer serves to clear finished entries, so it shows when there is a finished record or
    // a finished task. Failed uploads do not count, as clear_finished_transfers leaves them alone.
    const bool any_finished = !finished_.empty() || std::any_of(install_tasks_.begin(), install_tasks_.end(),
                                                                [](const auto& t) { return task_finished(t); });
    queue_foot_->setVisible(any_finished);
    const std::vector<TransferRow> rows = transfer_rows();
    QWidget* panel = queue_foot_->parentWidget();
    if (rows.empty()) {
        empty_layout(body);
        // The cleared vector is also the sign that the layout holds the empty state, which the
        // next refresh with rows relies on to remove it.
        transfer_widgets_.clear();
        body->addWidget(make_empty_state(queue_body_, QStringLiteral("task"), QStringLiteral("暂无传输任务"),
                                         QStringLiteral("拖文件进来，或点右上角上传")),
                        1);
        panel->show();
        return;
    }
    if (transfer_widgets_.empty())
        empty_layout(body);  // the empty state

    // A moved-from vector has no guaranteed content, so it is cleared before being filled again in
    // row order.
    std::vector<TransferRowWidgets> previous = std::move(transfer_widgets_);
    transfer_widgets_.clear();
    for (const TransferRow& row : rows) {
        const auto match = std::find_if(previous.begin(), previous.end(), [&](const TransferRowWidgets& w) {
            return w.row && w.row->property("queueKey").toString() == row.key;
        });
        if (match != previous.end()) {
            transfer_widgets_.push_back(*match);
            // Clearing the pointer marks the old widget as taken: it cannot match a second row,
            // and the loop over the leftovers skips it.
            match->row = nullptr;
        } else {
            transfer_widgets_.push_back(make_transfer_row());
        }
    }
    // Deletion is deferred because this can run inside a click on one of the row's own buttons,
    // through run_transfer_action. Deleting the row at once would destroy the button while its
    // signal is still being delivered.
    for (const TransferRowWidgets& left : previous) {
        if (!left.row)
            continue;
        body->removeWidget(left.row);
        left.row->hide();
        left.row->deleteLater();
    }

    // In these states the right-hand label shows the status words; in the others it shows the
    // percentage.
    static const QStringList worded = {QStringLiteral("done"), QStringLiteral("failed"), QStringLiteral("unknown"),
                                       QStringLiteral("saving")};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TransferRow& row = rows[i];
        const TransferRowWidgets& w = transfer_widgets_[i];
        // Rows before this index are already in place, so a widget is moved only when its position
        // differs. An unchanged order causes no layout work.
        if (body->indexOf(w.row) != int(i)) {
            body->removeWidget(w.row);
            body->insertWidget(int(i), w.row);
        }
        // A new row has no state property yet, which reads as an empty string, so it is polished
        // on its first pass. Later passes skip this costly step unless the state differs.
        const bool state_changed = w.row->property("state").toString() != row.state;
        w.row->setProperty("state", row.state);
        w.row->setProperty("queueKey", row.key);
        w.row->setProperty("queueAction", row.action);
        if (state_changed)
            repolish(w.row);
        const QString name = display_name(row.name.toStdString());
        w.name->setText(name);
        w.name->setToolTip(name);
        // The label's own properties do not change, but a style rule may select it through the
        // state of its parent row.
        if (state_changed)
            repolish(w.percent);
        w.percent->setText(worded.contains(row.state) ? row.status : QStringLiteral("%1%").arg(row.percent));
        w.percent->setToolTip(row.status.isEmpty() ? row.detail : QStringLiteral("%1 · %2").arg(row.status, row.detail));
        w.bar->setValue(std::clamp(row.percent, 0, 100));
        w.stats->setText(row.stats);
        w.stats->setVisible(!row.stats.isEmpty());
        w.speed->setText(row.speed);
        w.speed->setVisible(!row.speed.isEmpty());
        w.detail->setText(row.detail);
        // The detail takes up a line only when it explains a problem. For running transfers it
        // stays reachable through the tooltip set above.
        w.detail->setVisible((row.state == QLatin1String("failed") || row.state == QLatin1String("unknown")) &&
                             !row.detail.isEmpty());
        QString action_text = QStringLiteral("取消");
        if (row.action == QLatin1String("retry"))
            action_text = QStringLiteral("重试");
        else if (row.action == QLatin1String("drop") || row.action == QLatin1String("drop-install"))
            action_text = QStringLiteral("清理");
        w.action->setText(action_text);
        w.action->setVisible(!row.action.isEmpty());
        // Cancel has its own button only next to retry. For a queued or running upload the action
        // button itself does the cancelling.
        w.cancel->setVisible(row.action == QLatin1String("retry"));
        w.row->show();
    }
    panel->show();
}

std::uint64_t CloudDiskPage::upload_id_of(const QString& key)
{
    // A key of another kind, or one without a valid number, gives 0, the same value that
    // active_upload_id_ uses for no upload.
    return key.startsWith(kUploadKey) ? key.mid(kUploadKey.size()).toULongLong() : 0;
}

// Dispatches on the properties that refresh_transfer_list stored on the row. The branches that
// change a list refresh afterwards, which may hide the row and schedule its deletion.
void CloudDiskPage::run_transfer_action(QWidget* row)
{
    const QString key = row->property("queueKey").toString();
    const QString action = row->property("queueAction").toString();
    if (action == QLatin1String("retry")) {
        retry_upload(upload_id_of(key));
    } else if (action == QLatin1String("cancel")) {
        cancel_upload(upload_id_of(key));
    } else if (action == QLatin1String("stop")) {
        // Only raises the shared flag. The row stays until the download notices and its state is
        // set through set_download_row.
        if (active_transfer_cancel_)
            active_transfer_cancel_->exchange(true);
    } else if (action == QLatin1String("drop")) {
        bool number = false;
        // Takes the number after "done:" and checks it against the current size, so a key that no
        // longer fits removes nothing. The refresh then renumbers the records behind the erased
        // one.
        const int index = key.mid(kDoneKey.size()).toInt(&number);
        if (number && index >= 0 && std::size_t(index) < finished_.size())
            finished_.erase(finished_.begin() + index);
        refresh_transfer_list();
    } else if (action == QLatin1String("drop-install")) {
        const std::string id = key.toStdString();
        install_tasks_.erase(std::remove_if(install_tasks_.begin(), install_tasks_.end(),
                                            [&](const core::CloudInstallTask& t) { return t.id == id; }),
                             install_tasks_.end());
        refresh_transfer_list();
    }
}

// Removes finished records and finished tasks, failed ones included. Uploads are not touched, so a
// failed upload can still be retried.
void CloudDiskPage::clear_finished_transfers()
{
    finished_.clear();
    install_tasks_.erase(std::remove_if(install_tasks_.begin(), install_tasks_.end(),
                                        [](const core::CloudInstallTask& t) { return task_finished(t); }),
                         install_tasks_.end());
    refresh_transfer_list();
}

void CloudDiskPage::reset_on_leave()
{
    // Moving the watermark hides the transfers numbered so far without stopping them.
    // handle_upload_done and mark_upload_failed check it too, so these uploads end without leaving
    // a record or a failed row.
    transfer_watermark_ = transfer_sequence_;
    finished_.clear();
    install_tasks_.clear();
    install_buffer_.clear();
    push_file_id_ = 0;
    sync_error_.clear();
    // Failed entries would be hidden by the watermark and could no longer be retried or removed
    // from the list. Waiting and running ones stay in the queue.
    uploads_.erase(std::remove_if(uploads_.begin(), uploads_.end(), [](const UploadEntry& e) { return e.failed; }),
                   uploads_.end());
    refresh_transfer_list();
}

void CloudDiskPage::set_download_row(const DownloadRow& row)
{
    // Replaces the whole row, so the caller passes a complete one each time; one that is not
    // active removes the row from the list.
    download_ = row;
    refresh_transfer_list();
}

void CloudDiskPage::merge_install_tasks(const std::vector<core::CloudInstallTask>& tasks)
{
    // A buffered version with the same id wins over the one passed in, so an update that arrived
    // ahead of the task itself is not lost.
    for (const core::CloudInstallTask& task : tasks) {
        const auto buffered = install_buffer_.find(task.id);
        install_tasks_.push_back(buffered != install_buffer_.end() ? buffered->second : task);
    }
    // Whatever matched none of these tasks is dropped too, so the next merge starts with an empty
    // buffer.
    install_buffer_.clear();
    push_file_id_ = 0;
    refresh_transfer_list();
}

}  // namespace orvane::ui
