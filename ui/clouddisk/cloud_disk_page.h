#pragma once

#include "core/cloud_records.h"
#include "core/user_session.h"
#include "ui/clouddisk/cloud_transfers.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QBoxLayout;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QButtonGroup;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class Button;
class LineLabel;
class ListRow;
class ParagraphLabel;
}  // namespace components

class CloudCategoryButton;
class CloudPictureLoader;
class CloudFileCard;
class CloudLocationsScroll;
class CloudSearchInput;
class CloudTransferProgressBar;
class CloudViewButton;
class StorageRing;
class StorageSplit;

// The cloud disk ("cloudDiskPage"): header with search, view toggle and
// upload; a left column with the categories and the storage gauge; the file
// area; the transfer panel; and the floating dock, toast and drop overlay.
// The shell builds the one instance as its page 3 and lends it to the cloud
// disk window, which hands it back. At construction it asks the service for
// the cloud configuration and the storage figures; writes to the cloud
// storage are allowed only once both succeeded (write readiness).
class CloudDiskPage : public QWidget {
    Q_OBJECT
public:
    enum class WidthClass { Narrow, Middle, Wide };

    CloudDiskPage(transport::RealApiClient* api, core::UserSession session, QWidget* parent,
                  std::int64_t target_device_id);
    ~CloudDiskPage() override;

    // The page moved between the shell (`in_window` false: it resets and
    // rejects the form dialogs it owns) and the cloud disk window; pushes go
    // to `target_device_id` from now on (0: the user picks devices).
    virtual void set_host(std::int64_t target_device_id, bool in_window);
    // Leaving the page: transfers started so far leave the transfer list.
    virtual void reset_on_leave();

    // Both start-up replies succeeded and the client knows the storage server.
    bool is_write_ready() const;
    // Upload, batch delete and batch push enabled by readiness, the busy
    // flag and the selection.
    void update_write_actions();
    void apply_storage_info(const core::CloudStorageInfo& info);
    void update_load_error();
    // A short note over the bottom of the page for 1800 ms; an empty text
    // shows nothing.
    void show_toast(const QString& text, bool error);
    void place_toast();
    // 0 all, 1 apk, 2 img, 3 doc.
    void select_category(int index);
    void fit_side_heights();

    // A new id for an upload entry, a download or a push run.
    std::uint64_t next_transfer_id() { return ++transfer_sequence_; }
    std::uint64_t transfer_sequence() const { return transfer_sequence_; }
    // Transfers with ids up to this one are hidden from the transfer list.
    std::uint64_t transfer_watermark() const { return transfer_watermark_; }

    std::int64_t target_device_id() const { return target_device_id_; }
    const std::string& category() const { return category_; }
    bool list_view() const { return list_view_; }
    const std::set<std::int64_t>& selection() const { return selection_; }
    bool config_ready() const { return config_ready_; }
    bool storage_ready() const { return storage_ready_; }
    std::int64_t storage_quota() const { return storage_quota_; }
    std::int64_t storage_used() const { return storage_used_; }
    bool write_busy() const { return write_busy_; }
    // Raised while a permanent delete or a push run is in flight.
    void set_write_busy(bool busy);
    WidthClass width_class() const;
    // The width class of a page `page_width` pixels wide.
    static WidthClass width_class_for(int page_width);

    // The file catalogue (cloud_disk_catalogue.cpp).
    // Asks for the files of "apk", "img" or "doc"; "all" asks for the three.
    void request_listing(const std::string& category, bool rebuild_now);
    // The files the view shows, in display order: filtered by the search
    // text and sorted.
    std::vector<core::CloudFile> visible_files() const;
    // Discards and rebuilds every file widget.
    void rebuild_file_view();
    // Sets the counts and returns the number of files in the three lists.
    int update_file_counts();
    void update_selection_state();
    // The selection dock centred 26 px above the page's bottom edge.
    void place_dock();
    // The grid's column count at the current width.
    int grid_column_count() const;
    void toggle_sort_order();
    bool sort_by_name() const { return sort_by_name_; }
    // The list header's box: adds or removes every visible file.
    void select_all_visible(bool checked);
    // The stored list of "apk", "img" or "doc".
    const std::vector<core::CloudFile>& files_of(const std::string& category) const;
    // Names added by uploads since the last category switch; their cards
    // are marked.
    void add_just_uploaded(const std::string& name);
    const std::vector<std::string>& just_uploaded() const { return just_uploaded_; }

    // Uploads (cloud_disk_uploads.cpp). Files from the dialog or a drop:
    // those that fit the category are queued and sent one at a time.
    void enqueue_uploads(const QStringList& paths);
    // The upload button: the open-files dialog, then enqueue_uploads.
    void choose_upload_files();
    // The transfer list's buttons, by entry id.
    void cancel_upload(std::uint64_t id);
    void retry_upload(std::uint64_t id);
    // Queued, running and failed uploads in enqueue order (read only).
    const std::vector<UploadEntry>& upload_queue() const { return uploads_; }
    const UploadEntry* find_upload(std::uint64_t id) const;
    // Id of the running upload; 0 when none runs.
    std::uint64_t active_upload_id() const { return active_upload_id_; }
    const std::vector<TransferRecord>& finished_transfers() const { return finished_; }
    // The one transfer slot shared by uploads and the download: arming never
    // replaces a held flag (false then); releasing empties it.
    bool transfer_slot_held() const { return bool(active_transfer_cancel_); }
    bool arm_transfer_slot();
    void release_transfer_slot();
    // Asks for local files: (parent, title, filter) -> chosen paths. The
    // default is QFileDialog::getOpenFileNames.
    using OpenFilesChooser = std::function<QStringList(QWidget* parent, const QString& title, const QString& filter)>;
    void set_open_files_chooser(OpenFilesChooser chooser);
    // The slot holds a flag that was raised (a cancel or stop on its way).
    bool transfer_cancel_raised() const { return active_transfer_cancel_ && active_transfer_cancel_->load(); }

    // Downloads (cloud_disk_downloads.cpp). Asks for the save path:
    // (parent, caption, proposed name) -> chosen path, empty for none. The
    // default is QFileDialog::getSaveFileName.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& proposed)>;
    void set_save_file_chooser(SaveFileChooser chooser);

    // The transfer list (cloud_disk_transfer_list.cpp) and the install-task
    // stream (cloud_disk_install_watch.cpp).
    std::vector<TransferRow> transfer_rows() const;
    // Redraws the list from the page's state; row widgets are kept per key.
    void refresh_transfer_list();
    // A row's action button: by its queueKey and queueAction.
    void run_transfer_action(QWidget* row);
    // "清理已完成": finished transfers and finished tasks go.
    void clear_finished_transfers();
    // Sets the download row as a download would (the list's own tests).
    void set_download_row(const DownloadRow& row);
    const DownloadRow& download_row() const { return download_; }
    // A push's reply: its tasks join the list, in the newer form the stream
    // buffered meanwhile; the buffer empties and the push's file id ends.
    void merge_install_tasks(const std::vector<core::CloudInstallTask>& tasks);
    // The file a push waits on: stream news of its tasks is buffered.
    void set_push_file_id(std::int64_t file_id) { push_file_id_ = file_id; }
    std::int64_t push_file_id() const { return push_file_id_; }
    const std::vector<core::CloudInstallTask>& install_tasks() const { return install_tasks_; }
    const std::map<std::string, core::CloudInstallTask>& install_buffer() const { return install_buffer_; }
    bool install_watch_open() const { return bool(install_watch_cancel_); }
    // The last stream failure; empty while the stream is healthy.
    const QString& sync_error() const { return sync_error_; }

    // Pictures. The clock (ms) that spaces the retries of failed thumbnails;
    // tests set their own.
    void set_picture_clock(std::function<qint64()> clock);
    // Labels waiting for the thumbnail at `url` (0 when none is on its way).
    int thumbnail_waiter_count(const QString& url) const;
    // The entry id of an "upload:<id>" key; 0 for any other key.
    static std::uint64_t upload_id_of(const QString& key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_header(QVBoxLayout* top);
    void build_body(QVBoxLayout* top);
    QWidget* build_left_column();
    QFrame* build_storage_frame(QWidget* parent);
    QFrame* build_main_frame();
    QWidget* build_right_column();
    void build_floating();
    void connect_actions();

    void start_requests();
    void handle_config_reply(const std::string& address, const std::string& error);
    void handle_storage_reply(const core::CloudStorageInfo& info, const std::string& error);

    void place_body_columns(WidthClass width_class);
    void place_header(bool narrow);

    void handle_listing_reply(int index, std::uint32_t generation, const std::string& category,
                              std::vector<core::CloudFile> files, const std::string& error);
    QWidget* make_file_empty_state(int total);
    CloudFileCard* make_card(const core::CloudFile& file, int index);
    // The category key of a file: the list holding it, else its type_file.
    std::string category_of(const core::CloudFile& file) const;
    void load_card_picture(CloudFileCard* card, const core::CloudFile& file, const std::string& category);
    // A fetched thumbnail (null: it failed) for every card waiting on `url`.
    void apply_thumbnail(const QString& url, QImage image);

    // The image preview (cloud_disk_preview.cpp).
    void open_image_preview(const core::CloudFile& file);
    // A save path from the chooser, then the download through the transfer
    // slot; refused while an upload holds the slot.
    void download_file(const core::CloudFile& file);
    void finish_download(TransferRecord record);
    // Permanent deletes (cloud_disk_deletes.cpp): a confirmation, then one
    // request at a time; the run holds write_busy.
    void confirm_delete_file(const core::CloudFile& file);
    void confirm_delete_selected();
    void delete_files(std::vector<std::int64_t> ids, std::size_t index, int deleted, QStringList failures);
    void handle_delete_reply(std::vector<std::int64_t> ids, std::size_t index, int deleted, QStringList failures,
                             bool ok, const QString& message);

    void start_install_watch();
    void stop_install_watch();
    void handle_install_update(const core::CloudInstallUpdate& update, std::uint32_t generation);
    void handle_install_watch_end(const QString& error, std::uint32_t generation);
    void sample_upload_speed();
    void start_next_upload();
    void send_upload(const UploadEntry& entry, const std::string& type);
    UploadEntry* find_upload(std::uint64_t id);
    void apply_upload_progress(std::uint64_t id, const core::CloudUploadProgress& progress);
    // The one done call of the upload started as `id`.
    void handle_upload_done(std::uint64_t id, const std::string& name, std::int64_t size, const std::string& type,
                            bool ok, const std::string& message);
    void mark_upload_failed(std::uint64_t id, const QString& title, const QString& reason, bool notify);

    // Installs and pushes (cloud_disk_push.cpp). An install or push of the
    // files: to the page's device, or to the devices the user picks, once
    // confirmed.
    void start_push(const std::vector<core::CloudFile>& files);
    // The batch action: the selected files among those shown, in display
    // order.
    void push_selected();
    // Submits the files one after another to the targets; a summary ends
    // the run.
    struct PushRun;
    void push_files(const std::vector<core::CloudFile>& files, const std::vector<std::int64_t>& targets);
    void submit_next_push(const std::shared_ptr<PushRun>& run);

    // The widgets of one transfer row.
    struct TransferRowWidgets {
        QPointer<components::ListRow> row;
        QPointer<components::LineLabel> name, percent, stats, speed;
        QPointer<components::ParagraphLabel> detail;
        QPointer<CloudTransferProgressBar> bar;
        QPointer<components::Button> action, cancel;
    };
    TransferRowWidgets make_transfer_row();

    transport::RealApiClient* api_;
    core::UserSession session_;
    CloudPictureLoader* pictures_ = nullptr;

    std::uint64_t transfer_sequence_ = 0;
    std::uint64_t transfer_watermark_ = 0;
    std::string category_ = "all";
    std::set<std::int64_t> selection_;
    bool list_view_ = false;
    bool narrow_layout_ = false;
    QString config_error_;
    QString storage_error_;
    std::array<QString, 3> listing_errors_;
    std::array<std::vector<core::CloudFile>, 3> files_;
    std::array<std::uint32_t, 3> generations_{};
    std::array<bool, 3> loading_{{true, true, true}};
    bool sort_by_name_ = false;
    std::vector<std::string> just_uploaded_;
    std::vector<UploadEntry> uploads_;
    std::uint64_t active_upload_id_ = 0;
    std::vector<TransferRecord> finished_;
    OpenFilesChooser open_files_chooser_;
    SaveFileChooser save_file_chooser_;
    DownloadRow download_;
    std::vector<core::CloudInstallTask> install_tasks_;
    std::map<std::string, core::CloudInstallTask> install_buffer_;
    std::int64_t push_file_id_ = 0;
    QString sync_error_;
    std::uint32_t watch_generation_ = 0;
    QTimer* reconnect_timer_ = nullptr;
    std::vector<TransferRowWidgets> transfer_widgets_;
    // Pictures by URL, fitted to 62 x 62, for the page's life; labels
    // waiting for a picture being fetched (an entry only while it is).
    QHash<QString, QPixmap> thumbnails_;
    QHash<QString, QList<QPointer<QLabel>>> thumbnail_waiters_;
    // When each failed thumbnail failed, by the picture clock.
    QHash<QString, qint64> thumbnail_failures_;
    std::function<qint64()> picture_clock_;
    std::int64_t storage_quota_ = 0;
    std::int64_t storage_used_ = 0;
    bool config_ready_ = false;
    bool storage_ready_ = false;
    bool write_busy_ = false;
    std::int64_t target_device_id_ = 0;
    int grid_columns_ = 0;
    // Cancel flags shared with the service client: the running upload or
    // download, and the install-task stream. Only ever set to true.
    std::shared_ptr<std::atomic<bool>> active_transfer_cancel_;
    std::shared_ptr<std::atomic<bool>> install_watch_cancel_;

    QVBoxLayout* top_layout_ = nullptr;
    QGridLayout* header_ = nullptr;
    QWidget* title_block_ = nullptr;
    CloudSearchInput* search_ = nullptr;
    QFrame* views_ = nullptr;
    QButtonGroup* view_group_ = nullptr;
    QPushButton* upload_ = nullptr;

    QScrollArea* body_scroll_ = nullptr;
    QGridLayout* body_ = nullptr;
    CloudLocationsScroll* left_ = nullptr;
    QBoxLayout* locations_ = nullptr;
    QWidget* categories_ = nullptr;
    QButtonGroup* category_group_ = nullptr;
    QFrame* storage_frame_ = nullptr;
    StorageRing* ring_ = nullptr;
    components::LineLabel* storage_text_ = nullptr;
    components::LineLabel* storage_total_ = nullptr;
    StorageSplit* storage_split_ = nullptr;
    components::ParagraphLabel* storage_free_ = nullptr;

    QFrame* main_ = nullptr;
    components::LineLabel* breadcrumb_ = nullptr;
    components::LineLabel* picked_ = nullptr;
    components::LineLabel* file_count_ = nullptr;
    std::array<components::LineLabel*, 3> legend_bytes_{};
    components::Button* sort_ = nullptr;
    components::ParagraphLabel* status_ = nullptr;
    components::ParagraphLabel* load_error_ = nullptr;
    QScrollArea* file_scroll_ = nullptr;
    QGridLayout* file_grid_ = nullptr;

    QWidget* right_ = nullptr;
    QWidget* queue_body_ = nullptr;
    components::Button* clear_done_ = nullptr;
    QWidget* queue_foot_ = nullptr;

    QFrame* dock_ = nullptr;
    QPushButton* batch_push_ = nullptr;
    QPushButton* batch_delete_ = nullptr;
    QPushButton* clear_selection_ = nullptr;
    QLabel* dock_count_ = nullptr;
    QLabel* toast_ = nullptr;
    QTimer* toast_timer_ = nullptr;
    QTimer* speed_timer_ = nullptr;
    QFrame* drop_overlay_ = nullptr;
};

// The page's style sheet in design pixels, before scaling.
QString cloud_disk_style_sheet(const QWidget* page);

}  // namespace orvane::ui
