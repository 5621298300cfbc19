// Installs and pushes of cloud files: the target choice (the page's own
// device, or the device picker), the confirmation and the submission, one
// install-task request per file, strictly in order, each naming every target.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "ui/clouddisk/cloud_device_dialog.h"
#include "ui/components/app_message.h"
#include "ui/components/paragraph_label.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace orvane::ui {

// What one push run's steps share.
struct CloudDiskPage::PushRun {
    std::vector<core::CloudFile> files;
    // Sorted and without duplicates once push_files has filled it in.
    std::vector<std::int64_t> targets;
    // Index of the file being submitted. It moves on only after a reply, so it also equals
    // submitted plus failed.
    std::size_t next = 0;
    int submitted = 0;
    int failed = 0;
    QStringList failures;
    // Compared with the page's transfer_watermark_ to decide whether this run may still update the
    // transfer display.
    std::uint64_t run = 0;
};

void CloudDiskPage::push_selected()
{
    if (selection_.empty())
        return;
    std::vector<core::CloudFile> chosen;
    // Walking the visible list gives the files in display order and leaves out selected ids that
    // are not in it. The result can be empty, which start_push handles.
    for (const core::CloudFile& file : visible_files()) {
        if (selection_.count(file.id))
            chosen.push_back(file);
    }
    start_push(chosen);
}

void CloudDiskPage::start_push(const std::vector<core::CloudFile>& files)
{
    if (files.empty())
        return;
    // The category decides the wording only: "install" for apk, "push" for the others.
    const QString action = category_ == "apk" ? QStringLiteral("安装") : QStringLiteral("推送");
    QPointer<CloudDiskPage> self(this);
    // The question comes a turn later, once a closing picker has gone.
    const auto confirm = [self, files, action](std::vector<std::int64_t> targets, const QString& where) {
        // Files and targets are copied into the closure because it runs after this call has
        // returned.
        QTimer::singleShot(0, self, [self, files, action, targets, where] {
            // The last arg call fills both places in one pass, so a percent sign in one text is
            // not taken for a placeholder.
            const QString text = QStringLiteral("确定将 %1 个文件%2到%3吗？").arg(int(files.size())).arg(action, where);
            const bool yes = show_app_message(self, AppMessageQuestion, QStringLiteral("确认操作"), text,
                                              QStringLiteral("确定"), QString());
            // The page may have been destroyed while the question was open, so the pointer is
            // tested again.
            if (yes && self)
                self->push_files(files, targets);
        });
    };
    // A page tied to one device skips the picker but still asks for confirmation.
    if (target_device_id_ > 0) {
        confirm({target_device_id_}, QStringLiteral("当前云手机"));
        return;
    }
    auto* dialog = new CloudDeviceDialog(api_, session_, action, files, this);
    connect(dialog, &QDialog::finished, this, [dialog = QPointer<CloudDeviceDialog>(dialog), confirm](int result) {
        // finished also fires when the picker is cancelled. The targets are read in this handler,
        // while the dialog still exists.
        if (result != QDialog::Accepted || !dialog)
            return;
        const std::vector<std::int64_t> targets = dialog->target_phone_ids();
        if (!targets.empty())
            confirm(targets, QStringLiteral(" %1 台设备").arg(int(targets.size())));
    });
    dialog->show();
    dialog->raise();
}

void CloudDiskPage::push_files(const std::vector<core::CloudFile>& files, const std::vector<std::int64_t>& targets)
{
    // Checked at submission, not when the picker opens, because the state can change while the
    // user is choosing or confirming.
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    if (write_busy_) {
        // A confirmed action never vanishes silently.
        show_toast(QStringLiteral("正在处理其他操作，请稍后再试"), true);
        return;
    }
    // Claimed before the first request and held until the last reply, so a second push is turned
    // away by the test above.
    set_write_busy(true);
    update_selection_state();
    auto state = std::make_shared<PushRun>();
    state->files = files;
    state->targets = targets;
    // unique removes only neighbouring duplicates, so the sort has to come first: 7, 3, 7 becomes
    // 3, 7, 7 and then 3, 7.
    std::sort(state->targets.begin(), state->targets.end());
    state->targets.erase(std::unique(state->targets.begin(), state->targets.end()), state->targets.end());
    state->run = next_transfer_id();
    submit_next_push(state);
}

void CloudDiskPage::submit_next_push(const std::shared_ptr<PushRun>& state)
{
    // Past the last file the run ends: the busy state is released before the views are refreshed,
    // then the summary is shown. With five files and one failure it reads 4/5, followed by one
    // line for the failed file.
    if (state->next >= state->files.size()) {
        write_busy_ = false;
        update_selection_state();
        update_write_actions();
        rebuild_file_view();
        QString text = QStringLiteral("已提交 %1/%2 个文件").arg(state->submitted).arg(state->files.size());
        if (state->submitted > 0)
            text += QStringLiteral("，进度和结果请查看传输任务");
        if (state->failed > 0)
            text += QLatin1Char('\n') + state->failures.join(QLatin1Char('\n'));
        status_->setText(text);
        show_toast(text, state->failed > 0);
        qInfo().noquote() << "[cloud] push run done submitted=" << state->submitted << "failed=" << state->failed;
        return;
    }
    const core::CloudFile& file = state->files[state->next];
    // Once the watermark has reached this run's number, the run leaves the page's transfer display
    // alone but goes on submitting its files.
    if (transfer_watermark_ < state->run)
        push_file_id_ = file.id;
    QPointer<CloudDiskPage> self(this);
    const auto reply = [self, state](std::vector<core::CloudInstallTask> tasks, std::string error) {
        // Without the page the run stops here, and the files after this one are not submitted.
        if (!self)
            return;
        // next has not moved yet, so it still names the file this reply is for.
        const core::CloudFile& file = state->files[state->next];
        if (self->transfer_watermark_ < state->run)
            self->merge_install_tasks(tasks);
        if (error.empty()) {
            ++state->submitted;
            // Only submitted files leave the selection; failed ones stay selected and can be
            // pushed again.
            self->selection_.erase(file.id);
        } else {
            ++state->failed;
            state->failures << QStringLiteral("%1：%2").arg(QString::fromStdString(file.file_name),
                                                           QString::fromStdString(error));
        }
        // A failure does not end the run. Advancing here, then calling again, is what keeps the
        // requests strictly one after another.
        ++state->next;
        self->submit_next_push(state);
    };
    api_->start_cloud_installs(session_, file.id, state->targets, reply);
}

}  // namespace orvane::ui
