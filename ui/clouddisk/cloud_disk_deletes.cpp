// The cloud disk page's permanent delete: one file from its card or the
// selection from the batch dock, after a confirmation, one request at a
// time. A refusal never stops the run; the status line sums it up.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/components/paragraph_label.h"

#include <QPointer>
#include <QtDebug>

#include <algorithm>

namespace orvane::ui {

namespace {

// Deletes cloud files for good, one request after another. Both confirm methods copy the ids
// before asking and then enter delete_files at index 0, which claims write_busy_ for the whole
// run. Each step sends one id, its reply goes to handle_delete_reply, and that calls delete_files
// again with the next index and the updated totals. When the index reaches the end of the list,
// the flag is released, the result is shown and, if anything was deleted, the storage figures are
// fetched again.
const QString kTitle = QStringLiteral("永久删除");

}  // namespace

void CloudDiskPage::confirm_delete_file(const core::CloudFile& file)
{
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    const QString text =
        QStringLiteral("确定永久删除“%1”吗？\n删除后不能恢复。").arg(QString::fromStdString(file.file_name));
    // The id is copied out before the message box opens, since the listing that the reference
    // points into may change while the box waits for an answer.
    const std::int64_t id = file.id;
    QPointer<CloudDiskPage> self(this);
    if (show_app_message(this, AppMessageQuestion, kTitle, text, kTitle, QStringLiteral("取消")) && self)
        delete_files({id}, 0, 0, {});
}

void CloudDiskPage::confirm_delete_selected()
{
    if (selection_.empty())
        return;
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    // A std::set is in ascending order already.
    const std::vector<std::int64_t> ids(selection_.begin(), selection_.end());
    const QString text = QStringLiteral("确定永久删除选中的 %1 个文件吗？\n文件实体和存储占用将删除，不能恢复。")
                             .arg(ids.size());
    // The page can be destroyed while the box is open, so the guard is tested after the answer and
    // before any member is touched.
    QPointer<CloudDiskPage> self(this);
    if (show_app_message(this, AppMessageQuestion, kTitle, text, kTitle, QStringLiteral("取消")) && self)
        delete_files(ids, 0, 0, {});
}

// Runs one step of the chain. With three ids and the second refused, it is entered with index 0,
// 1, 2 and 3, and the last call reports two deleted and one failure.
void CloudDiskPage::delete_files(std::vector<std::int64_t> ids, std::size_t index, int deleted,
                                 QStringList failures)
{
    // Readiness is tested at each step, not only at the start, because the service client's state
    // can change between two replies.
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        // A run stopped halfway must not keep pushes and deletes blocked.
        if (index > 0) {
            write_busy_ = false;
            update_write_actions();
            update_selection_state();
            rebuild_file_view();
        }
        return;
    }
    // Only the first step tests and claims the flag. Later steps find it set by their own run, so
    // testing it there would end every batch after one file.
    if (index == 0) {
        if (write_busy_) {
            // A push run holds the page's writes.
            show_toast(QStringLiteral("正在处理其他操作，请稍后再试"), true);
            return;
        }
        write_busy_ = true;
        update_selection_state();
        update_write_actions();
    }
    if (index < ids.size()) {
        // Read before the call: the argument list also moves ids into the callback, and the order
        // in which arguments are evaluated is not fixed.
        const std::int64_t id = ids[index];
        QPointer<CloudDiskPage> self(this);
        api_->delete_cloud_file(session_, id,
                                [self, ids = std::move(ids), index, deleted, failures](bool ok,
                                                                                      std::string message) mutable {
                                    if (!self)
                                        return;
                                    self->handle_delete_reply(std::move(ids), index, deleted, std::move(failures),
                                                              ok, QString::fromStdString(message));
                                });
        return;
    }
    // The flag drops before the buttons are updated, because update_write_actions keeps them
    // disabled while it is set.
    write_busy_ = false;
    update_write_actions();
    rebuild_file_view();
    QString status = QStringLiteral("永久删除完成：成功 %1 个，失败 %2 个").arg(deleted).arg(failures.size());
    if (!failures.isEmpty())
        status += QLatin1Char('\n') + failures.join(QLatin1Char('\n'));
    status_->setText(status);
    if (failures.isEmpty())
        show_toast(QStringLiteral("已永久删除 %1 个文件").arg(deleted), false);
    else
        show_toast(QStringLiteral("已删除 %1 个，%2 个未删除").arg(deleted).arg(failures.size()), true);
    // Nothing was freed, so the storage figures on screen still hold and need no new request.
    if (deleted == 0)
        return;
    QPointer<CloudDiskPage> self(this);
    api_->fetch_cloud_storage(session_, [self](core::CloudStorageInfo info, std::string error) {
        if (!self)
            return;
        if (error.empty()) {
            self->apply_storage_info(info);
            return;
        }
        self->status_->setText(QString::fromStdString(error));
        self->show_toast(QString::fromStdString(error), true);
    });
}

void CloudDiskPage::handle_delete_reply(std::vector<std::int64_t> ids, std::size_t index, int deleted,
                                        QStringList failures, bool ok, const QString& message)
{
    const std::int64_t id = ids[index];
    qInfo().noquote() << "[cloud] permanent delete id=" << id << "ok=" << (ok ? "true" : "false")
                      << "message=" << message;
    if (ok) {
        // The file is removed from each cached listing, so it does not come back when another
        // category is shown.
        for (std::vector<core::CloudFile>& files : files_)
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [id](const core::CloudFile& f) { return f.id == id; }),
                        files.end());
        // Only a deleted id leaves the selection; a refused file stays selected and can be tried
        // again.
        selection_.erase(id);
        ++deleted;
    } else {
        // Both values go into a single arg call, so a percent sign in the service's message is not
        // taken for a placeholder.
        failures << QStringLiteral("%1：%2").arg(QString::number(id), message);
    }
    delete_files(std::move(ids), index + 1, deleted, std::move(failures));
}

}  // namespace orvane::ui
