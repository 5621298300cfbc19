// ---------------------------------------------------------------------------
// PENDING operations of the cloud disk page: downloads, the image preview
// and permanent deletes. Until each is built, its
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

void CloudDiskPage::open_image_preview(const core::CloudFile&)
{
    log_not_built("image preview");
}

void CloudDiskPage::download_file(const core::CloudFile&)
{
    log_not_built("downloads");
}

void CloudDiskPage::confirm_delete_file(const core::CloudFile&)
{
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    log_not_built("permanent delete");
}

void CloudDiskPage::confirm_delete_selected()
{
    if (!is_write_ready()) {
        show_toast(QStringLiteral("云盘写入操作尚未就绪"), true);
        return;
    }
    log_not_built("permanent delete");
}

}  // namespace orvane::ui
