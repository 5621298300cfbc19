#pragma once

#include "core/update_status.h"
#include "core/user_session.h"
#include "update/package_digest.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;

namespace orvane::update {

// Where and what the service checks. defaults(): the API origin, "update"
// in the per-user local data folder, the program's version, and as package
// hosts the file origin's host plus those of "update/packageHosts".
struct UpdateServiceSettings {
    QUrl base_url;
    QString update_folder;
    QString current_version;
    // A package is fetched only over https from one of these hosts
    // (lower-case), redirects included. Empty: no package is accepted.
    QStringList package_hosts;
    // Each request ends after this long without a byte.
    int transfer_timeout_ms = 30000;
    // Reads a package file back from disk; always called on a worker thread.
    std::function<PackageDigest(const QString& path, const std::atomic<bool>* cancelled)> digest_file =
        digest_package_file;

    static UpdateServiceSettings defaults();
};

// Finds, fetches and verifies new releases. It asks the service every 30
// minutes and whenever the user opens the update dialog; a newer release's
// package is streamed over https from the service's own hosts into
// "<update>/<version>/<name>.part" while it is hashed, checked against the
// announced size and SHA-256, synced, read back from disk, renamed, and only
// then recorded in "pending.json" beside it, the record the updater reads.
// A held package is read back again when it is restored at start and before
// the hand-over to the updater. Every change goes to the one status
// handler. Runs on the user-interface thread (file reads on a worker); one
// check or download at a time.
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
    // Checks now, unless a check, a download or a read-back is under way.
    virtual void check_now();
    // Reads the held package back from disk on a worker thread and compares
    // it with its pending record. A package that no longer matches is
    // deleted and fetched again at once: the release stays announced, and
    // the check and the download that follow carry kDamagedPackageText as
    // their message. `done` runs on this thread, true when the package
    // still matches; it does not run when the service goes first or a
    // read-back is under way.
    void verify_pending(std::function<void(bool matches)> done);
    const core::DesktopUpdateStatus& status() const { return status_; }
    const UpdateServiceSettings& settings() const { return settings_; }
    bool checking() const { return check_reply_ != nullptr; }
    bool verifying() const { return verifying_; }
    const QTimer& check_timer() const { return timer_; }

    static constexpr int kCheckIntervalMs = 1800000;
    static constexpr const char* kDamagedPackageText = "更新包已损坏，正在重新下载";

private:
    void check();
    void handle_check_reply(QNetworkReply* reply);
    void fail_check(const QString& text);
    void start_download();
    void on_download_data();
    void finish_download();
    void record_download(const PackageDigest& digest);
    void fail_download(const QString& text);
    bool take_download_data(QNetworkReply* reply);
    bool close_output();
    bool restore_pending();
    void finish_restore(const QString& mismatch);
    void drop_pending();
    void refetch_damaged();
    bool hold_matches(const PackageDigest& digest, QString* why) const;
    void read_back(const QString& path, std::function<void(const PackageDigest&)> done);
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
    bool redirect_refused_ = false;
    QString partial_path_;
    QString package_path_;
    QString record_path_;
    QString pending_version_;
    // The held package's full path while a pending record is held.
    QString pending_archive_;
    // Changes whenever another record is held or the held one is dropped.
    int hold_generation_ = 0;
    bool verifying_ = false;
    bool check_after_restore_ = false;
    // Set while a package found damaged at the hand-over is fetched again.
    QString refetch_notice_;
    // Read-backs still running when the service goes stop at their next block.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvane::update
