#pragma once

#include "core/cloud_records.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::ui {

// One queued, running or failed upload of the cloud disk page. Entries are
// told apart by id: one file may be queued twice.
//   queued: pending, not failed; running: neither; failed: pending and failed.
struct UploadEntry {
    std::string path;  // absolute local path
    std::string name;  // last path component
    std::int64_t total = 0;  // bytes: the size at enqueue, then each report's total
    int percent = 0;          // 0..99 while running
    std::int64_t sent = 0;
    double speed = 0;         // bytes per second, from the speed sampler
    QElapsedTimer clock;      // invalid while queued; runs from the first upload report
    std::int64_t sample_bytes = 0;
    std::int64_t sample_time = 0;  // clock ms at the last speed sample; 0: none yet
    std::int64_t queued_at = 0;    // ms since the epoch
    std::uint64_t id = 0;          // from the page's transfer sequence
    bool pending = true;
    bool failed = false;
    QString status;
    QString detail;  // shown only while failed
};

// One finished transfer (an upload that succeeded, or a download's end).
struct TransferRecord {
    std::string path;  // empty for downloads
    std::string name;
    std::int64_t size = 0;
    int failed = 0;  // 1 failed, 0 succeeded
    std::string message;
    std::int64_t time = 0;  // the upload's enqueue time or the download's start, ms since the epoch
    std::uint64_t id = 0;
    int percent = 0;  // how far a failed transfer came (0..99); a success is 100
};

// The running download as the transfer list shows it.
struct DownloadRow {
    bool active = false;
    std::string name;
    std::int64_t size = 0;
    int percent = 0;  // 0..100
    QString status;
    std::int64_t started = 0;  // ms since the epoch
    std::uint64_t id = 0;
};

// One row of the transfer list, built afresh at each redraw.
struct TransferRow {
    QString key;     // "upload:<id>", "download", "done:<index>", "install-sync" or a task id
    QString name;
    QString state;   // queued, uploading, failed, downloading, done, installing, saving, unknown
    QString status;
    QString detail;
    QString stats;   // amount under the name
    QString speed;
    std::int64_t time = 0;    // sort key, ms since the epoch
    std::uint64_t order = 0;  // second sort key
    bool active = false;      // an upload whose clock runs
    int percent = 0;
    QString action;  // retry, cancel, stop, drop, drop-install or none
};

// What the transfer list shows.
struct TransferSources {
    const std::vector<UploadEntry>& uploads;
    const DownloadRow& download;
    const std::vector<TransferRecord>& finished;
    const std::vector<core::CloudInstallTask>& tasks;
    const QString& sync_error;  // the last stream failure; empty while the stream is healthy
    std::uint64_t watermark;    // uploads, the download and records up to it are hidden
};

// The rows, newest first (then larger order, then larger key).
std::vector<TransferRow> build_transfer_rows(const TransferSources& sources);
// "0.50/2.00MB": both amounts in the unit format_size gives the total.
QString format_transfer_amount(std::int64_t done, std::int64_t total);

// How a file is uploaded, from its name: "apk" for .apk, "img" for the
// picture suffixes, "doc" for anything else (".xapk" too).
std::string upload_type(const QString& file_name);
// Whether a file with this name may be queued while `category` is shown:
// "apk" takes .apk only, "img" the picture suffixes, "doc" and "all" anything.
bool fits_category(const QString& file_name, const std::string& category);

}  // namespace orvane::ui
