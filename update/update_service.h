#pragma once

#include "core/update_status.h"
#include "core/user_session.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;

namespace orvane::update {

// Where and what the service checks. defaults(): the API origin, "update"
// in the per-user local data folder and the program's version.
struct UpdateServiceSettings {
    QUrl base_url;
    QString update_folder;
    QString current_version;
    // Each request ends after this long without a byte.
    int transfer_timeout_ms = 30000;

    static UpdateServiceSettings defaults();
};

// Finds, fetches and verifies new releases. It asks the service every 30
// minutes and whenever the user opens the update dialog; a newer release's
// package is streamed into "<update>/<version>/<name>.part" while it is
// hashed, checked against the announced size and SHA-256, renamed, and
// only then recorded in "pending.json" beside it, the record the updater
// reads. Every change goes to the one status handler. Runs on the
// user-interface thread; one check or download at a time.
class UpdateService : public QObject {
public:
    using StatusHandler = std::function<void(const core::DesktopUpdateStatus&)>;

    explicit UpdateService(QObject* parent);
    UpdateService(UpdateServiceSettings settings, QObject* parent);
    ~UpdateService() override;

    void set_session(const core::UserSession& session);
    void set_status_handler(StatusHandler handler);
    // Restores or drops a record of an earlier run, checks, then checks
    // again every 30 minutes.
    virtual void start();
    // Checks now, unless a check or a download is under way.
    virtual void check_now();
    const core::DesktopUpdateStatus& status() const { return status_; }
    const UpdateServiceSettings& settings() const { return settings_; }
    bool checking() const { return check_reply_ != nullptr; }
    const QTimer& check_timer() const { return timer_; }

    static constexpr int kCheckIntervalMs = 1800000;

private:
    void check();
    void handle_check_reply(QNetworkReply* reply);
    void fail_check(const QString& text);
    void start_download();
    void on_download_data();
    void finish_download();
    void fail_download(const QString& text);
    bool take_download_data(QNetworkReply* reply);
    void restore_pending();
    void drop_pending();
    void clear_release();
    void set_state(int state, const QString& message);
    void notify();

    UpdateServiceSettings settings_;
    QNetworkAccessManager* network_ = nullptr;
    QTimer timer_;
    QString token_;
    core::DesktopUpdateStatus status_;
    StatusHandler handler_;
    QPointer<QNetworkReply> check_reply_;
    QPointer<QNetworkReply> download_reply_;
    std::unique_ptr<QFile> output_;
    std::unique_ptr<QCryptographicHash> hash_;
    std::int64_t received_ = 0;
    std::int64_t expected_ = 0;
    QString download_failure_;
    QString partial_path_;
    QString package_path_;
    QString record_path_;
    QString pending_version_;
};

}  // namespace orvane::update
