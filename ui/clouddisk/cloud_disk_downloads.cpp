// The cloud disk page's download: a cloud file saved to a path the user
// picks, streamed to disk by the service client through the page's transfer
// slot and shown as the transfer list's download row. A failed or stopped
// download leaves no file under the chosen name (the client writes through a
// save file and commits only a complete body: as long as the declared length
// and the listing's size say).
#include "ui/clouddisk/cloud_disk_page.h"

#include "app/application/host_window.h"
#include "transport/api/real_api_client.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace orvane::ui {

void CloudDiskPage::set_save_file_chooser(SaveFileChooser chooser) { save_file_chooser_ = std::move(chooser); }

void CloudDiskPage::download_file(const core::CloudFile& file)
{
    if (file.file_path.empty())
        return;
    // One transfer at a time: a download never takes the slot from an upload.
    const QString busy = QStringLiteral("已有传输任务进行中，请稍后再下载");
    if (transfer_slot_held()) {
        show_toast(busy, true);
        return;
    }
    const QString proposed = QFileInfo(QString::fromStdString(file.file_name)).fileName();
    const QString caption = QStringLiteral("保存文件");
    QPointer<CloudDiskPage> self(this);
    const QString path = save_file_chooser_
                             ? save_file_chooser_(host_window(this), caption, proposed)
                             : QFileDialog::getSaveFileName(host_window(this), caption, proposed, QString());
    // The dialog ran its own event loop: the page may be gone, or an upload
    // may have taken the slot meanwhile.
    if (!self || path.isEmpty() || !api_)
        return;
    if (!arm_transfer_slot()) {
        show_toast(busy, true);
        return;
    }
    download_ = DownloadRow{};
    download_.active = true;
    download_.name = file.file_name;
    download_.size = file.file_size;
    download_.status = QStringLiteral("正在下载");
    download_.started = QDateTime::currentMSecsSinceEpoch();
    download_.id = next_transfer_id();
    refresh_transfer_list();
    qInfo().noquote() << "[cloud] download start name=" << QString::fromStdString(file.file_name)
                      << "size=" << file.file_size;

    const std::uint64_t id = download_.id;
    const std::string name = file.file_name;
    const std::int64_t size = file.file_size;
    const std::int64_t started = download_.started;
    api_->download_cloud_file(
        session_, file.file_path, path.toStdString(),
        [self, id](int percent, std::string text) {
            if (!self || self->download_.id != id || !self->download_.active)
                return;
            self->download_.percent = std::clamp(percent, 0, 100);
            self->download_.status = QString::fromStdString(text);
            self->refresh_transfer_list();
        },
        [self, id, name, size, started](bool ok, std::string message) {
            if (self)
                self->finish_download(TransferRecord{std::string(), name, size, ok ? 0 : 1, message, started, id});
        },
        active_transfer_cancel_, size);
}

void CloudDiskPage::finish_download(TransferRecord record)
{
    const bool ok = record.failed == 0;
    qInfo().noquote() << "[cloud] download done name=" << QString::fromStdString(record.name)
                      << "ok=" << (ok ? "true" : "false") << "message=" << QString::fromStdString(record.message);
    release_transfer_slot();
    if (!ok && download_.id == record.id)
        record.percent = download_.percent;
    download_.active = false;
    if (transfer_watermark_ < record.id)
        finished_.push_back(record);
    refresh_transfer_list();
    show_toast(ok ? QStringLiteral("文件下载成功") : QString::fromStdString(record.message), !ok);
    // Uploads queued while the download held the slot start now.
    const bool queued = std::any_of(uploads_.begin(), uploads_.end(),
                                    [](const UploadEntry& e) { return e.pending && !e.failed; });
    if (queued) {
        QPointer<CloudDiskPage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->start_next_upload();
        });
    }
}

}  // namespace orvane::ui
