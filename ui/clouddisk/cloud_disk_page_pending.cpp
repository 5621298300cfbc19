// ---------------------------------------------------------------------------
// PENDING operations of the cloud disk page: the file catalogue (listing,
// file view, selection), uploads, the transfer list with the install-task
// stream, pushes to devices and permanent deletes. Until each is built, its
// calls from the frame do nothing; what a user starts logs
// "[cloud] not built yet: …" as a warning and changes nothing. Whoever builds
// one moves it out of this file.
// ---------------------------------------------------------------------------
#include "ui/clouddisk/cloud_disk_page.h"

#include "ui/components/paragraph_label.h"

#include <QtDebug>

namespace orvane::ui {

namespace {

void log_not_built(const char* what)
{
    qWarning().noquote() << "[cloud] not built yet:" << what;
}

}  // namespace

void CloudDiskPage::rebuild_file_view() {}

void CloudDiskPage::request_listing(const std::string&, bool)
{
    // The configuration has been read; no file list follows yet.
    status_->setText(QStringLiteral("云盘文件列表尚未完成"));
}

std::vector<core::CloudFile> CloudDiskPage::visible_files() const
{
    return {};
}

void CloudDiskPage::update_selection_state() {}

int CloudDiskPage::grid_column_count() const
{
    return grid_columns_;
}

void CloudDiskPage::refresh_transfer_list() {}

void CloudDiskPage::start_install_watch() {}

void CloudDiskPage::stop_install_watch() {}

void CloudDiskPage::sample_upload_speed() {}

void CloudDiskPage::choose_upload_files()
{
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    log_not_built("uploads");
}

void CloudDiskPage::toggle_sort_order()
{
    log_not_built("sorting");
}

void CloudDiskPage::confirm_delete_selected()
{
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    log_not_built("permanent delete");
}

void CloudDiskPage::push_selected()
{
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    log_not_built("push to devices");
}

void CloudDiskPage::clear_finished_transfers()
{
    log_not_built("transfer list");
}

}  // namespace orvane::ui
