// The cloud disk page's upload queue: files from the open-files dialog or a
// drop are checked against the category, queued and sent one at a time
// through the shared transfer slot. APKs go through upload_cloud_file (whole
// or in chunks); pictures and documents are hashed, validated and sent in one
// request. Entries are keyed by id, so one file queued twice is two entries.
#include "ui/clouddisk/cloud_disk_page.h"

#include "app/application/host_window.h"
#include "transport/api/cloud_support.h"
#include "transport/api/real_api_client.h"
#include "ui/clouddisk/cloud_file_texts.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

namespace orvane::ui {

namespace {

const char* yes_no(bool value) { return value ? "true" : "false"; }

// Takes what follows the last dot, in lower case: "App.v2.APK" gives "apk", and a name without a
// dot gives an empty suffix.
QString lower_suffix(const QString& file_name) { return QFileInfo(file_name).suffix().toLower(); }

// Keep this list in step with the picture filter in choose_upload_files, or the dialog offers
// files that enqueue_uploads then skips.
bool is_picture_suffix(const QString& suffix)
{
    static const QStringList pictures = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                         QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
    return pictures.contains(suffix);
}

QString waiting_detail(std::int64_t total) { return QStringLiteral("%1 · 等前一个任务完成").arg(format_size(total)); }

const QString kNotReady = QStringLiteral("云盘写入操作尚未就绪");

}  // namespace

// The suffix alone decides how a file is sent, whatever category is open. Anything that is neither
// an APK nor a listed picture counts as a document.
std::string upload_type(const QString& file_name)
{
    const QString suffix = lower_suffix(file_name);
    if (suffix == QLatin1String("apk"))
        return "apk";
    return is_picture_suffix(suffix) ? "img" : "doc";
}

// Categories other than "apk" and "img" take any file. An APK added from one of them is still sent
// the APK way, because upload_type looks at the name again.
bool fits_category(const QString& file_name, const std::string& category)
{
    const QString suffix = lower_suffix(file_name);
    if (category == "apk")
        return suffix == QLatin1String("apk");
    if (category == "img")
        return is_picture_suffix(suffix);
    return true;
}

// --- choosing and queueing ----------------------------------------------------------------------

void CloudDiskPage::set_open_files_chooser(OpenFilesChooser chooser) { open_files_chooser_ = std::move(chooser); }

// Picks the filter for the open category and passes the choice on. The filter is a convenience, as
// a user can type another name; enqueue_uploads does the real check.
void CloudDiskPage::choose_upload_files()
{
    if (!is_write_ready()) {
        show_toast(kNotReady, true);
        return;
    }
    QString filter = QStringLiteral("所有文件 (*.*)");
    if (category_ == "apk")
        filter = QStringLiteral("Android 应用 (*.apk)");
    else if (category_ == "img")
        filter = QStringLiteral("图片 (*.jpg *.jpeg *.png *.gif *.webp *.bmp)");
    const QString title = QStringLiteral("选择%1文件").arg(category_title(category_));
    QPointer<CloudDiskPage> self(this);
    // A chooser that was set takes the place of the system dialog and gets the same parent, title
    // and filter.
    const QStringList chosen = open_files_chooser_
                                   ? open_files_chooser_(host_window(this), title, filter)
                                   : QFileDialog::getOpenFileNames(host_window(this), title, QString(), filter);
    // The dialog ran its own event loop: the page may be gone.
    if (self && !chosen.isEmpty())
        enqueue_uploads(chosen);
}

void CloudDiskPage::enqueue_uploads(const QStringList& paths)
{
    // Checked again although choose_upload_files did so: readiness can change while the dialog is
    // open, and drops arrive here as well.
    if (!is_write_ready()) {
        show_toast(kNotReady, true);
        return;
    }
    QStringList taken;
    std::vector<QFileInfo> files;
    for (const QString& path : paths) {
        // Folders, missing files, empty files and those outside the category are passed over
        // silently, so one bad file does not stop the rest. The toast appears only when nothing is
        // left.
        const QFileInfo info(path);
        if (!info.exists() || !info.isFile() || info.size() <= 0 || !fits_category(info.fileName(), category_))
            continue;
        const QString absolute = info.absoluteFilePath();
        // Removes duplicates within this one call. The same file added in a later call becomes a
        // new entry with its own id.
        if (taken.contains(absolute))
            continue;
        taken << absolute;
        files.push_back(info);
    }
    if (files.empty()) {
        show_toast(QStringLiteral("没有可上传的%1文件").arg(category_title(category_)), true);
        return;
    }
    // One timestamp serves the whole batch, which leaves the order of its rows to the ids.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const QFileInfo& info : files) {
        UploadEntry entry;
        entry.path = info.absoluteFilePath().toStdString();
        entry.name = info.fileName().toStdString();
        entry.total = info.size();
        entry.queued_at = now;
        entry.id = next_transfer_id();
        entry.status = QStringLiteral("排队中");
        entry.detail = waiting_detail(entry.total);
        uploads_.push_back(std::move(entry));
    }
    qInfo().noquote() << "[cloud] upload enqueue count=" << files.size() << "queued=" << uploads_.size()
                      << "type=" << QString::fromStdString(category_);
    // Starts at once if the slot is free and otherwise returns early without a refresh, so the
    // list is refreshed here to show the new entries.
    start_next_upload();
    refresh_transfer_list();
}

// --- drag and drop ------------------------------------------------------------------------------------

void CloudDiskPage::dragEnterEvent(QDragEnterEvent* event)
{
    // Ignoring the enter event turns the drag away, so the overlay appears just for drags that
    // carry URLs while writing is possible. Whether the files fit is not known until the drop.
    if (!is_write_ready() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // The overlay is sized on each entry because the page may have been resized since, and raised
    // to lie above widgets created later.
    drop_overlay_->setGeometry(rect());
    drop_overlay_->show();
    drop_overlay_->raise();
    event->acceptProposedAction();
}

void CloudDiskPage::dragMoveEvent(QDragMoveEvent* event)
{
    // Move events are answered one by one, so the drag is refused as soon as writing is no longer
    // ready.
    if (is_write_ready() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CloudDiskPage::dragLeaveEvent(QDragLeaveEvent* event)
{
    drop_overlay_->hide();
    event->accept();
}

void CloudDiskPage::dropEvent(QDropEvent* event)
{
    // Hidden before any check, because a drop sends no leave event and each early return below
    // would otherwise leave the overlay on screen.
    drop_overlay_->hide();
    const QList<QUrl> urls = event->mimeData()->urls();
    const bool ready = is_write_ready();
    qInfo().noquote() << "[cloud] drop received urls=" << urls.size() << "write_ready=" << yes_no(ready);
    if (!ready)
        return;
    QStringList paths;
    // Links dragged from a browser, for example, are URLs too but name no local file, so they are
    // left out. If no path remains, the drop is not accepted.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    enqueue_uploads(paths);
}

// --- the queue ------------------------------------------------------------------------------------------

UploadEntry* CloudDiskPage::find_upload(std::uint64_t id)
{
    // The pointer refers into the vector, so it holds only until an entry is added or erased. Code
    // that runs later, such as a callback, must look the id up again.
    const auto it = std::find_if(uploads_.begin(), uploads_.end(), [id](const UploadEntry& e) { return e.id == id; });
    return it == uploads_.end() ? nullptr : &*it;
}

const UploadEntry* CloudDiskPage::find_upload(std::uint64_t id) const
{
    // Casting const away lets both overloads share one search; the result is handed back as a
    // pointer to const.
    return const_cast<CloudDiskPage*>(this)->find_upload(id);
}

void CloudDiskPage::add_just_uploaded(const std::string& name)
{
    // Each name is kept once, in order of first upload, so sending a file of the same name again
    // adds nothing.
    if (std::find(just_uploaded_.begin(), just_uploaded_.end(), name) == just_uploaded_.end())
        just_uploaded_.push_back(name);
}

// The flag is both the lock and the cancel signal: while the pointer is set, the slot is taken.
// False means another transfer has it and the caller must not start its own.
bool CloudDiskPage::arm_transfer_slot()
{
    if (active_transfer_cancel_)
        return false;
    active_transfer_cancel_ = std::make_shared<std::atomic<bool>>(false);
    refresh_transfer_list();
    return true;
}

// Drops the page's reference and nothing more; a request that still holds the flag keeps its copy
// alive. Calling this with a free slot does no harm, which several paths rely on. It does not
// start the next upload.
void CloudDiskPage::release_transfer_slot()
{
    speed_timer_->stop();
    active_transfer_cancel_.reset();
    update_write_actions();
    refresh_transfer_list();
}

// Takes the first waiting entry and sends it, one at a time. It is called after adding, retrying
// and each finished upload, and simply returns when the slot is taken.
void CloudDiskPage::start_next_upload()
{
    if (!is_write_ready()) {
        // The running upload goes too: its request must not finish unseen.
        if (active_upload_id_ != 0 && active_transfer_cancel_)
            active_transfer_cancel_->exchange(true);
        // The slot is not released here. The cancelled request's done call then finds no entry,
        // which is the case where handle_upload_done releases it.
        uploads_.clear();
        active_upload_id_ = 0;
        refresh_transfer_list();
        rebuild_file_view();
        show_toast(kNotReady, true);
        return;
    }
    if (active_transfer_cancel_)
        return;
    // Entries go in queue order. Failed ones also have pending set, so both flags are tested, or a
    // failed upload would be sent again without being asked for.
    const auto next =
        std::find_if(uploads_.begin(), uploads_.end(), [](const UploadEntry& e) { return e.pending && !e.failed; });
    if (next == uploads_.end()) {
        active_upload_id_ = 0;
        release_transfer_slot();
        return;
    }
    // The entry leaves the waiting state before anything is sent, so a later search cannot pick it
    // twice. Setting the active id now lets progress reports for it through.
    next->pending = false;
    next->percent = 0;
    next->status = QStringLiteral("正在校验…");
    next->detail = format_size(next->total);
    active_upload_id_ = next->id;
    // A copy: a transport that fails at once calls back into the queue.
    const UploadEntry entry = *next;
    // A quota of 0 or less skips the check. With a quota of 1000 and 900 used, a file of 100 still
    // goes ahead and one of 101 fails without a request.
    if (storage_quota_ > 0 && entry.total > storage_quota_ - storage_used_) {
        mark_upload_failed(entry.id, QStringLiteral("上传失败"), QStringLiteral("剩余空间不足"), true);
        QPointer<CloudDiskPage> self(this);
        // The next entry is tried from the event loop and not by a direct call, so a long run of
        // files that are too large does not nest one call in another.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->start_next_upload();
        });
        return;
    }
    qInfo().noquote() << "[cloud] upload start name=" << QString::fromStdString(entry.name) << "size=" << entry.total
                      << "queued=" << uploads_.size() << "id=" << entry.id;
    // Must come before send_upload, which copies the flag. The result can be ignored, as the slot
    // was found free above.
    arm_transfer_slot();
    refresh_transfer_list();
    send_upload(entry, upload_type(QString::fromStdString(entry.name)));
}

// APKs go to the transport in one call. Other files pass through three steps: hash, validation,
// then the request with the content. All values needed later are copied first, since the entry may
// be erased while a step is running.
void CloudDiskPage::send_upload(const UploadEntry& entry, const std::string& type)
{
    QPointer<CloudDiskPage> self(this);
    const std::uint64_t id = entry.id;
    const std::string path = entry.path;
    const std::string name = entry.name;
    const std::int64_t total = entry.total;
    // Each step keeps this upload's own flag. The member is reset when the slot is released and
    // may then belong to another transfer.
    const transport::CancelFlag flag = active_transfer_cancel_;
    // One done call per start, whatever the transport does.
    auto delivered = std::make_shared<bool>(false);
    const transport::RealApiClient::ResultCallback done = [self, id, name, total, type, delivered](bool ok,
                                                                                                  std::string text) {
        if (!self || *delivered)
            return;
        *delivered = true;
        self->handle_upload_done(id, name, total, type, ok, text);
    };
    const transport::RealApiClient::UploadProgress progress = [self, id](core::CloudUploadProgress report) {
        if (self)
            self->apply_upload_progress(id, report);
    };
    if (type == "apk") {
        api_->upload_cloud_file(session_, path, progress, done, flag);
        return;
    }
    transport::hash_file_async(
        this, path,
        [self, id, path, total, progress, done, flag](std::string hash, std::string error,
                                                       transport::FileStamp stamp) {
            if (!self)
                return;
            // Hashing problems end through done like a failed request, so the slot is released and
            // the next upload started in one place, handle_upload_done.
            if (!error.empty()) {
                done(false, error);
                return;
            }
            // The size announced is the one queued: a file that changed
            // since would be announced with a size it no longer has.
            if (stamp.size != total) {
                done(false, transport::kFileChangedText);
                return;
            }
            self->api_->validate_file_upload(
                self->session_, total, hash,
                [self, id, path, hash, stamp, progress, done, flag](bool ok, std::string text) {
                    if (!self)
                        return;
                    // The validation call is not given the flag, so a cancel made while it ran
                    // shows up here, before any content is sent. The done call then releases the
                    // slot.
                    if (flag->load()) {
                        done(false, "已取消");
                        return;
                    }
                    if (ok) {
                        // Looked up again by id, as the entry may have gone while the reply was on
                        // its way.
                        if (UploadEntry* entry = self->find_upload(id)) {
                            entry->status = QStringLiteral("正在上传");
                            self->refresh_transfer_list();
                        }
                        // Sent only while the file is still the one hashed.
                        self->api_->push_small_file(self->session_, path, progress, done, flag, hash, stamp);
                        return;
                    }
                    // Does not go through done, so that the row can carry its own title for a
                    // refused file. mark_upload_failed releases the slot, but the next upload has
                    // to be started here.
                    self->mark_upload_failed(id, QStringLiteral("校验失败"), QString::fromStdString(text), true);
                    QTimer::singleShot(0, self, [self] {
                        if (self)
                            self->start_next_upload();
                    });
                });
        },
        flag);
}

void CloudDiskPage::apply_upload_progress(std::uint64_t id, const core::CloudUploadProgress& report)
{
    // A late report from a cancelled or finished upload has another id than the active one and is
    // dropped.
    UploadEntry* entry = id == active_upload_id_ ? find_upload(id) : nullptr;
    if (!entry)
        return;
    // The totals come from the transport and may differ from the size queued.
    entry->total = report.total_bytes;
    entry->sent = report.sent_bytes;
    if (report.stage == 0) {
        entry->status = QStringLiteral("准备上传");
    } else {
        // Started once, at the first report past stage 0, so preparation time does not lower the
        // measured speed.
        if (!entry->clock.isValid())
            entry->clock.start();
        // Held at 99 until done arrives, since all bytes can be sent before the server has
        // confirmed: 50 of 200 bytes gives 25, but 200 of 200 gives 99. A total of 0 gives 0
        // instead of a division by zero.
        entry->percent = entry->total > 0 ? int(std::min<std::int64_t>(99, entry->sent * 100 / entry->total)) : 0;
        entry->status = report.stage == 2 ? QStringLiteral("正在保存") : QStringLiteral("正在上传");
        // The timer is started here and stops itself in sample_upload_speed once no entry is
        // uploading, which includes the saving stage.
        if (report.stage == 1 && !speed_timer_->isActive())
            speed_timer_->start();
    }
    refresh_transfer_list();
}

// Runs on the speed timer and measures the bytes sent since the last sample, not the average since
// the start.
void CloudDiskPage::sample_upload_speed()
{
    bool sampled = false;
    for (UploadEntry& entry : uploads_) {
        if (entry.failed || entry.pending || entry.status != QStringLiteral("正在上传"))
            continue;
        // Set before the clock is checked: an entry whose first report is still to come has no
        // clock, but the timer must keep running for it.
        sampled = true;
        if (!entry.clock.isValid())
            continue;
        const std::int64_t now = entry.clock.elapsed();
        // Without elapsed time there is no speed to compute, and the division below would be by
        // zero.
        if (now <= entry.sample_time)
            continue;
        // Times are in milliseconds, hence the factor: 1048576 bytes between 1000 and 1500 ms give
        // 2097152 bytes per second.
        entry.speed = double(entry.sent - entry.sample_bytes) * 1000.0 / double(now - entry.sample_time);
        entry.sample_bytes = entry.sent;
        entry.sample_time = now;
    }
    if (!sampled)
        speed_timer_->stop();
    refresh_transfer_list();
}

// The common end of an upload, for success, failure and cancelling alike. It settles the entry,
// releases the slot and has the next upload start from the event loop.
void CloudDiskPage::handle_upload_done(std::uint64_t id, const std::string& name, std::int64_t size,
                                       const std::string& type, bool ok, const std::string& message)
{
    // No entry means the upload was cancelled or the queue was cleared in the meantime.
    UploadEntry* entry = find_upload(id);
    qInfo().noquote() << "[cloud] upload done name=" << QString::fromStdString(name) << "ok=" << yes_no(ok)
                      << "message=" << QString::fromStdString(message) << "cancelled=" << yes_no(!entry)
                      << "pending=" << uploads_.size();
    if (active_upload_id_ == id)
        active_upload_id_ = 0;
    QPointer<CloudDiskPage> self(this);
    // Deferred because the transport may call done from within its own start call; the next upload
    // then begins after that has returned.
    const auto start_next_later = [this, self] {
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->start_next_upload();
        });
    };
    // The user already saw the row disappear, so there is no toast and no record. Only the slot
    // still has to be freed, which cancel_upload left to this call.
    if (!entry) {
        release_transfer_slot();
        start_next_later();
        return;
    }
    if (ok) {
        // Copied first, because the erase below makes the entry pointer invalid. The record keeps
        // the queueing time and id, so its row stays where the upload's row was.
        const std::int64_t queued_at = entry->queued_at;
        const std::string path = entry->path;
        uploads_.erase(uploads_.begin() + (entry - uploads_.data()));
        add_just_uploaded(name);
        // An upload numbered before the page was left still gets its toast and a refreshed
        // listing, but no row among the finished transfers.
        if (id > transfer_watermark_)
            finished_.push_back(TransferRecord{path, name, size, 0, std::string(), queued_at, id});
        show_toast(QStringLiteral("%1 上传完成").arg(QString::fromStdString(name)), false);
        // Asks for the listing of the file's own type, which can differ from the category now
        // open.
        request_listing(type, false);
        // A refresh that failed says nothing about the quota: only a reply
        // that succeeded may change the figures or the readiness.
        api_->fetch_cloud_storage(session_, [self](core::CloudStorageInfo info, std::string error) {
            if (self && error.empty())
                self->apply_storage_info(info);
        });
    } else {
        mark_upload_failed(id, QStringLiteral("上传失败"), QString::fromStdString(message), true);
    }
    // After a failure the slot is already free, and this call changes nothing: the next start is
    // deferred, so no new upload can hold it yet.
    release_transfer_slot();
    refresh_transfer_list();
    start_next_later();
}

// Records the failure and frees the slot, but leaves the next start to the caller. Each caller has
// to schedule start_next_upload, or the waiting entries stand still.
void CloudDiskPage::mark_upload_failed(std::uint64_t id, const QString& title, const QString& reason, bool notify)
{
    QString path;
    const auto it = std::find_if(uploads_.begin(), uploads_.end(), [id](const UploadEntry& e) { return e.id == id; });
    if (it != uploads_.end()) {
        path = QString::fromStdString(it->path);
        if (it->id <= transfer_watermark_) {
            // Started before the page was left: hidden, and it records nothing.
            uploads_.erase(it);
        } else {
            // Pending together with failed means "stopped, can be retried". start_next_upload
            // passes over it, and retry_upload clears failed to let it in again.
            it->pending = true;
            it->failed = true;
            it->status = title;
            it->detail = reason;
        }
    }
    // An id that is no longer queued still produces the toast, with an empty path in the log.
    if (notify) {
        qWarning().noquote() << "[cloud] upload failed path=" << path << "reason=" << reason;
        show_toast(QStringLiteral("文件上传失败，请查看传输任务"), true);
    }
    if (active_upload_id_ == id)
        active_upload_id_ = 0;
    release_transfer_slot();
    refresh_transfer_list();
}

// --- the transfer list's buttons ---------------------------------------------------------------------

void CloudDiskPage::cancel_upload(std::uint64_t id)
{
    const auto it = std::find_if(uploads_.begin(), uploads_.end(), [id](const UploadEntry& e) { return e.id == id; });
    if (it == uploads_.end())
        return;
    // Worked out and logged before the erase, which invalidates the iterator. A waiting or failed
    // entry needs no more than being erased, since no request is running for it.
    const bool active = id == active_upload_id_;
    qInfo().noquote() << "[cloud] upload cancel path=" << QString::fromStdString(it->path) << "active=" << yes_no(active)
                      << "id=" << id;
    uploads_.erase(it);
    if (active) {
        // The request ends with a done call that finds no entry; that one
        // releases the slot and starts the next upload.
        if (active_transfer_cancel_)
            active_transfer_cancel_->exchange(true);
        active_upload_id_ = 0;
    }
    refresh_transfer_list();
}

void CloudDiskPage::retry_upload(std::uint64_t id)
{
    UploadEntry* entry = find_upload(id);
    // Only a failed entry can be tried again; a running one would be sent twice.
    if (!entry || !entry->failed)
        return;
    // The entry is reset to its queued state but keeps its id, time and place in the queue. Its
    // row therefore stays put, and it goes ahead of files that were added after it.
    entry->pending = true;
    entry->failed = false;
    entry->percent = 0;
    entry->sent = 0;
    entry->speed = 0;
    entry->sample_bytes = 0;
    entry->sample_time = 0;
    // An invalid clock makes the row inactive again, which hides the speed and the sent amount
    // until new progress arrives.
    entry->clock.invalidate();
    entry->status = QStringLiteral("排队中");
    entry->detail = waiting_detail(entry->total);
    qInfo().noquote() << "[cloud] upload retry path=" << QString::fromStdString(entry->path) << "id=" << id;
    refresh_transfer_list();
    // If another transfer holds the slot, this returns at once and the entry waits for its turn.
    start_next_upload();
}

}  // namespace orvane::ui
