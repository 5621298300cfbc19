// The install-task stream of the cloud disk page: opened while the page is
// visible and configured, it updates the listed install and push tasks,
// shows a sync notice when it breaks and reconnects 1000 ms later. Each open
// has a generation; callbacks of a replaced or stopped stream are dropped.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"

#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace orvane::ui {

void CloudDiskPage::start_install_watch()
{
    if (!config_ready_ || install_watch_cancel_ || !api_ || !isVisible())
        return;
    if (!reconnect_timer_) {
        reconnect_timer_ = new QTimer(this);
        reconnect_timer_->setObjectName(QStringLiteral("cloudDiskInstallReconnect"));
        reconnect_timer_->setSingleShot(true);
        reconnect_timer_->setInterval(1000);
        connect(reconnect_timer_, &QTimer::timeout, this, [this] {
            if (isVisible())
                start_install_watch();
        });
    }
    reconnect_timer_->stop();
    const std::uint32_t generation = ++watch_generation_;
    QPointer<CloudDiskPage> self(this);
    install_watch_cancel_ = api_->watch_cloud_installs(
        session_,
        [self, generation](core::CloudInstallUpdate update) {
            if (self)
                self->handle_install_update(update, generation);
        },
        [self, generation](std::string error) {
            if (self)
                self->handle_install_watch_end(QString::fromStdString(error), generation);
        });
    qInfo().noquote() << "[cloud] install watch open generation=" << generation;
}

void CloudDiskPage::stop_install_watch()
{
    if (reconnect_timer_)
        reconnect_timer_->stop();
    if (install_watch_cancel_)
        install_watch_cancel_->exchange(true);
    install_watch_cancel_.reset();
    ++watch_generation_;
}

void CloudDiskPage::handle_install_update(const core::CloudInstallUpdate& update, std::uint32_t generation)
{
    if (generation != watch_generation_ || update.type == "heartbeat")
        return;
    if (update.type == "remove") {
        install_tasks_.erase(std::remove_if(install_tasks_.begin(), install_tasks_.end(),
                                            [&](const core::CloudInstallTask& t) { return t.id == update.id; }),
                             install_tasks_.end());
        install_buffer_.erase(update.id);
    } else {
        // A snapshot or one task: listed tasks are replaced; the stream
        // never adds one, it only keeps news of the file being pushed.
        for (const core::CloudInstallTask& task : update.tasks) {
            const auto listed = std::find_if(install_tasks_.begin(), install_tasks_.end(),
                                             [&](const core::CloudInstallTask& t) { return t.id == task.id; });
            if (listed != install_tasks_.end())
                *listed = task;
            else if (push_file_id_ != 0 && task.file_id == push_file_id_)
                install_buffer_[task.id] = task;
        }
    }
    sync_error_.clear();
    refresh_transfer_list();
}

void CloudDiskPage::handle_install_watch_end(const QString& error, std::uint32_t generation)
{
    if (generation != watch_generation_)
        return;
    qWarning().noquote() << "[cloud] install watch ended generation=" << generation << "error=" << error;
    install_watch_cancel_.reset();
    sync_error_ = error;
    refresh_transfer_list();
    if (isVisible() && reconnect_timer_)
        reconnect_timer_->start();
}

}  // namespace orvane::ui
