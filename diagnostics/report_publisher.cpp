/*
 * Delivers one run folder's reports to the service in batches, with at most one post in flight.
 * The constructor takes a lock for the folder; the directory watcher, a one-second timer and the
 * client's exit then lead into collect_and_post, which drains the journal, gathers what is still
 * to be sent and posts it. handle_reply marks on disk what was archived and starts the next pass,
 * until the client has ended and nothing is pending, or the service has failed for too long.
 * Deliveries are remembered in the folder as .ack and .sent files, pacing and retry times only in
 * the object.
 */
#include "diagnostics/report_publisher.h"

#include "app/platform/damaged_files.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "app/platform/os_build.h"
#include "app/platform/report_folder.h"
#include "diagnostics/quit_signal.h"
#include "sys/exit_status.h"
#include "sys/named_mutex.h"
#include "transport/api/service_origins.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSocketNotifier>

namespace orvane::diagnostics {
namespace {

constexpr int kPollMs = 1000;
constexpr int kMaxRecordsPerPost = 64;
constexpr qint64 kMaxJsonFileBytes = 8192;
constexpr int kMaxContentBytes = 262144;
// Counts the items' content as read, not the finished body. It exceeds kMaxContentBytes, so a
// first item always fits: six of the full 262144 bytes make 1572864, and a seventh would make
// 1835008 and waits.
constexpr qint64 kMaxPostBytes = 1800000;
constexpr int kTransferTimeoutMs = 10000;
constexpr int kProcessExitEventCode = 15;

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A crash report as one record of the report: the report itself, with the
// run and event ids and its time, as both first and last sample.
QJsonObject wrap_crash_report(QJsonObject report, const QString& crash_id, const QString& run_id,
                              const QString& path)
{
    report.insert(QStringLiteral("run_id"), run_id);
    report.insert(QStringLiteral("event_id"), crash_id);
    // A report without a time of its own gets the file's last change, in milliseconds since the
    // epoch.
    if (!report.contains(QStringLiteral("event_time")))
        report.insert(QStringLiteral("event_time"),
                      double(QFileInfo(path).lastModified().toMSecsSinceEpoch()));
    return QJsonObject {
        {QStringLiteral("event_id"), crash_id},
        {QStringLiteral("count"), 1},
        {QStringLiteral("first"), report},
        {QStringLiteral("last"), report},
    };
}

}  // namespace

// Serves both as the pause between posts while the client runs and as the wait after a failed
// post.
int publisher_pace_ms()
{
#ifdef ORVANE_TEST_SEAMS
    bool ok = false;
    const int shortened = qEnvironmentVariableIntValue("ORVANE_TEST_PUBLISHER_PACE_MS", &ok);
    if (ok && shortened > 0)
        return shortened;
#endif
    return 10000;
}

std::int64_t publisher_give_up_ms()
{
#ifdef ORVANE_TEST_SEAMS
    bool ok = false;
    const qint64 shortened = qEnvironmentVariable("ORVANE_TEST_PUBLISHER_GIVE_UP_MS").toLongLong(&ok);
    if (ok && shortened > 0)
        return shortened;
#endif
    return 10 * 60 * 1000;
}

QString Publisher::lock_name(const QString& folder)
{
    // The path is made absolute, cleaned and lower-cased before hashing, so /Run/A/../B and /run/b
    // give the same lock. The digest keeps the name free of slashes and at a fixed length.
    const QString path = QDir::cleanPath(QDir(folder).absolutePath()).toLower();
    return QStringLiteral("Local\\OrvaneDiagnosticPublisher-") + sha256_hex(path.toUtf8());
}

// Sets up the triggers but runs no pass itself. The caller must ask acquired() first, since a
// publisher without the lock does nothing.
Publisher::Publisher(const QString& folder, ClientProcess process, QObject* parent, std::function<void()> on_finished)
    : QObject(parent)
    , folder_(folder)
    , process_(process)
    , next_post_at_ms_(publisher_pace_ms())
    , on_finished_(std::move(on_finished))
{
    bool existed = false;
    std::uint32_t error = 0;
    lock_ = sys::NamedMutex::create(lock_name(folder).toStdString(), &existed, &error);
    if (lock_) {
        // Does not wait: a folder held by another publisher is left to it. An abandoned lock
        // counts as taken, because its last holder ended without releasing it.
        const sys::WaitResult taken = lock_->wait(0);
        acquired_ = taken == sys::WaitResult::Signaled || taken == sys::WaitResult::Abandoned;
    }
    if (!acquired_)
        return;

    // No client handle, as in the resume form, means the client has already ended: posts need not
    // keep the pace and the folder can be finished.
    if (process_.fd < 0) {
        process_gone_ = true;
    } else {
        process_watch_ = new QSocketNotifier(process_.fd, QSocketNotifier::Read, this);
        connect(process_watch_, &QSocketNotifier::activated, this, [this] { publish_crash_uploads(); });
    }
    // Every deadline below is in milliseconds from this start, so it must come before the first
    // pass.
    clock_.start();
    folder_watch_.addPath(folder_);
    connect(&folder_watch_, &QFileSystemWatcher::directoryChanged, this, [this] { collect_and_post(); });
    // A deadline can pass without any change in the folder; this tick then sends what is due.
    poll_timer_.setInterval(kPollMs);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { collect_and_post(); });
    poll_timer_.start();
}

Publisher::~Publisher()
{
    // A publisher that found the folder busy may hold the lock object without owning the lock, so
    // only an acquired one is released.
    if (lock_ && acquired_)
        lock_->release();
    lock_.reset();
    // From here on nothing can call back into the owner that is destroying this object.
    on_finished_ = nullptr;
    poll_timer_.stop();
    delete process_watch_;
}

// One pass from journal to post. Any trigger may call it at any time, because it returns at once
// while a post is in flight, after the end, without the lock or once a quit is requested.
void Publisher::collect_and_post()
{
    if (in_flight_ || finished_ || !acquired_ || quit_requested())
        return;
    platform::DrainResult drain = platform::DrainResult::Complete;
    // Comes before the listing, so a file added by the drain is seen in the same pass. The quit
    // check after it keeps a drain that was cut short from being acted on.
    const bool drained = platform::drain_diagnostic_journal(folder_, quit_requested, &drain);
    if (quit_requested())
        return;
    // Kept for finish, which passes it on; with a damaged journal the folder can be finished while
    // this is still false.
    journal_drained_ = drained;
    // A journal damaged in the middle can never be read past that point:
    // once no client writes to it, the rest of it is no longer pending.
    const bool journal_pending = !drained && !(process_gone_ && drain == platform::DrainResult::Damaged);
    // Later passes can meet the same damage again, so it is logged once.
    if (!drained && drain == platform::DrainResult::Damaged && !journal_damage_logged_) {
        journal_damage_logged_ = true;
        qInfo().noquote() << "[diagnostics] journal damaged; drained up to the damage folder=" << QDir(folder_).dirName();
    }
    platform::cap_report_folder(folder_);

    const QDir dir(folder_);
    const QStringList names = dir.entryList({QStringLiteral("*.json"), QStringLiteral("*.record")},
                                            QDir::Files | QDir::Hidden, QDir::Unsorted);
    if (names.isEmpty()) {
        if (process_gone_ && !journal_pending)
            finish();
        return;
    }
    // A delivered crash report no longer counts here, since its name then ends in .sent.
    bool crash_present = false;
    for (const QString& name : names)
        crash_present = crash_present
                        || (name.startsWith(QLatin1String("crash-upload-")) && name.endsWith(QLatin1String(".json")));
    const qint64 now = clock_.elapsed();
    // The client's end or a crash report overrides the pace, but not the wait after a failure. By
    // default a live client's first post is due at 10000 ms; a crash report seen at 3000 goes at
    // once, and if that fails at 3200 nothing is sent before 13200.
    if (!(now >= next_post_at_ms_ || process_gone_ || crash_present) || now < retry_not_before_ms_)
        return;

    const QString run_id = dir.dirName();
    QJsonArray records;
    Posted posted;
    qint64 total = 0;
    // Holds back finish while something unreadable now may still be delivered later. Items left
    // out by the limits need no flag, because the post that filled up is followed by another pass.
    bool pending = journal_pending;
    for (const QString& name : names) {
        if (quit_requested())
            return;
        // With the client gone, 150 small items go out as 64, 64 and 22, each post after the reply
        // to the one before.
        if (records.size() == kMaxRecordsPerPost)
            break;
        const QString path = dir.filePath(name);
        QByteArray content;
        if (name.endsWith(QLatin1String(".record"))) {
            platform::RecordStatus status = platform::RecordStatus::Ok;
            content = platform::read_event_record(path, &status);
            if (content.isEmpty()) {
                // Busy or failed: tried again later. Holding nothing yet
                // (or gone): nothing to deliver. Damaged: it never will be.
                if (status == platform::RecordStatus::Busy || status == platform::RecordStatus::Failed)
                    pending = true;
                else if (status == platform::RecordStatus::Damaged)
                    set_aside(path, QStringLiteral("damaged"));
                continue;
            }
            if (platform::record_delivered(path, content))
                continue;
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // A file that vanished after the listing is simply skipped; only one that is there
                // but cannot be opened is set aside.
                if (file.exists())
                    set_aside(path, QStringLiteral("unreadable"));
                continue;
            }
            if (file.size() > kMaxJsonFileBytes) {
                set_aside(path, QStringLiteral("too large"));
                continue;
            }
            // Asks for one byte over the limit to catch a file that grew after the size check:
            // 8192 bytes pass, 8193 do not.
            content = file.read(kMaxJsonFileBytes + 1);
            if (content.size() > kMaxJsonFileBytes) {
                set_aside(path, QStringLiteral("too large"));
                continue;
            }
        }
        if (content.size() > kMaxContentBytes) {
            set_aside(path, QStringLiteral("too large"));
            continue;
        }
        if (total + content.size() > kMaxPostBytes)
            break;
        const QJsonDocument document = QJsonDocument::fromJson(content);
        if (!document.isObject())
            continue;
        QJsonObject object = document.object();
        // An object with schema 2 goes out as it is, less two fields; any other needs a crash_id
        // to be wrapped.
        if (object.value(QStringLiteral("schema")).toInt() == 2) {
            object.remove(QStringLiteral("schema"));
            object.remove(QStringLiteral("_runtime_journal_position"));
        } else {
            const QString crash_id = object.value(QStringLiteral("crash_id")).toString();
            if (crash_id.isEmpty())
                continue;
            object = wrap_crash_report(object, crash_id, run_id, path);
        }
        records.append(object);
        // Keeps the bytes as read rather than the changed object, because mark_delivered hashes
        // them or compares them with the file.
        posted.append({path, content});
        total += content.size();
    }
    if (quit_requested())
        return;
    if (records.isEmpty()) {
        if (process_gone_ && !pending)
            finish();
        return;
    }

    const QJsonObject body {
        {QStringLiteral("format"), 2},
        {QStringLiteral("run_id"), run_id},
        {QStringLiteral("records"), records},
    };
    QNetworkRequest request(transport::api_origin().resolved(QUrl(QStringLiteral("/api/clientException/report"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A redirect is not followed, so it arrives as a status other than 200 and counts as a failed
    // post.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Without a timeout a stalled transfer could leave in_flight_ set and block every later pass.
    request.setTransferTimeout(kTransferTimeoutMs);
    in_flight_ = true;
    QNetworkReply* reply = network_.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The reply arrives after this call has returned, so the lambda holds its own copy of posted.
    connect(reply, &QNetworkReply::finished, this, [this, reply, posted] { handle_reply(reply, posted); });
}

void Publisher::handle_reply(QNetworkReply* reply, const Posted& posted)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject answer = QJsonDocument::fromJson(reply->isOpen() ? reply->readAll() : QByteArray()).object();
    // Status 200 alone is not enough: the body must repeat it in code and have archived true
    // inside data. A missing or malformed body reads as 0 and false, so its items stay pending.
    const bool delivered = reply->error() == QNetworkReply::NoError && status == 200
                           && answer.value(QStringLiteral("code")).toInt() == status
                           && answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("archived")).toBool();
    const qint64 now = clock_.elapsed();
    if (delivered) {
        mark_delivered(posted);
        retry_not_before_ms_ = 0;
        failing_since_ms_ = -1;
    } else {
        retry_not_before_ms_ = now + publisher_pace_ms();
        // Only failures after the client's end count, from the first one, and a success resets the
        // count. With the defaults, a first failure at 5000 ms makes a failed reply at 605000 or
        // later the last.
        if (process_gone_ && failing_since_ms_ < 0)
            failing_since_ms_ = now;
    }
    next_post_at_ms_ = now + publisher_pace_ms();
    // Must be cleared before the next pass, which would otherwise return at once.
    in_flight_ = false;
    // This runs inside the reply's own finished signal, so the reply cannot be deleted directly.
    reply->deleteLater();
    // Nobody waits for this folder any more and the service has been out of
    // reach all along: a later publisher delivers what is left.
    if (!delivered && failing_since_ms_ >= 0 && now - failing_since_ms_ >= publisher_give_up_ms()) {
        give_up();
        return;
    }
    // After a success with the client gone the next batch leaves at once; after a failure the pass
    // still drains the journal, but the retry time holds back the post.
    collect_and_post();
}

// Marks what the service archived: a record gets the digest of the content
// it received, a crash report is renamed only if it did not change since.
void Publisher::mark_delivered(const Posted& posted)
{
    for (const auto& [path, content] : posted) {
        if (quit_requested())
            return;
        if (path.endsWith(QLatin1String(".record"))) {
            // The digest covers the posted bytes, not the file as it is now, so it does not vouch
            // for anything written during the post. QSaveFile puts the file in place only on
            // commit, so a failed write leaves no partial .ack.
            QSaveFile ack(path + QStringLiteral(".ack"));
            const QByteArray digest = sha256_hex(content).toLatin1();
            if (ack.open(QIODevice::WriteOnly) && ack.write(digest) == digest.size())
                ack.commit();
            continue;
        }
        QFile file(path);
        // A report rewritten during the post keeps its name and goes out again with its new
        // content.
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != content)
            continue;
        file.close();
        const QString sent = path + QStringLiteral(".sent");
        // QFile::rename does not overwrite, so an older .sent file has to go first.
        if (QFileInfo::exists(sent))
            QFile::remove(sent);
        QFile::rename(path, sent);
    }
}

void Publisher::publish_crash_uploads()
{
    // The handle stays readable once the process has ended, so the notifier would fire again on
    // each turn of the loop.
    if (process_watch_)
        process_watch_->setEnabled(false);
    process_gone_ = true;
    // Reports already sent are listed too: a crash delivered before the exit was noticed still
    // accounts for the exit code, and no extra event is wanted.
    const QStringList reports = QDir(folder_).entryList(
        {QStringLiteral("crash-upload-*.json"), QStringLiteral("crash-upload-*.json.sent")}, QDir::Files | QDir::Hidden,
        QDir::Unsorted);
    int exit_code = 0;
    // No exit record (killed, crashed) means the code cannot be read.
    if (sys::take_exit_status(process_.pid, process_.start_time, &exit_code) && exit_code != 0 && reports.isEmpty()) {
        // The code is sent as an unsigned 32-bit value, which a double holds exactly: -1 becomes
        // 4294967295.
        platform::submit_diagnostic_event(QJsonObject {
            {QStringLiteral("app_version"), platform::diagnostic_app_version()},
            {QStringLiteral("os_build"), platform::os_build()},
            {QStringLiteral("category"), QStringLiteral("process_exit")},
            {QStringLiteral("stage"), QStringLiteral("runtime")},
            {QStringLiteral("event_code"), kProcessExitEventCode},
            {QStringLiteral("error_code"), double(std::uint32_t(exit_code))},
        });
    }
    collect_and_post();
}

// An item that can never be delivered (damaged, unreadable, over its size
// limit) is moved aside, kept for inspection, instead of keeping the
// publisher waiting for it for ever.
void Publisher::set_aside(const QString& path, const QString& reason)
{
    // An item that could not be moved stays in the folder; without this check each pass would try
    // and log it again. It does not hold back finish.
    if (unmovable_.contains(path))
        return;
    platform::forget_mapped_record(path);
    const QString name = QFileInfo(path).fileName();
    if (!platform::set_aside_damaged_file(path)) {
        unmovable_.insert(path);
        qInfo().noquote() << "[diagnostics] report item cannot be set aside file=" << name << "reason=" << reason;
        return;
    }
    ++set_aside_count_;
    qInfo().noquote() << "[diagnostics] report item set aside file=" << name << "reason=" << reason
                      << "set_aside=" << set_aside_count_;
}

void Publisher::give_up()
{
    // Set first, so a timer or watcher call that still arrives ends at the top of
    // collect_and_post. Unlike finish, this clears nothing from the folder.
    finished_ = true;
    poll_timer_.stop();
    if (process_watch_)
        process_watch_->setEnabled(false);
    folder_watch_.removePath(folder_);
    qInfo().noquote() << "[diagnostics] report service unreachable; leaving the reports pending folder="
                      << QDir(folder_).dirName() << "failing_ms=" << (clock_.elapsed() - failing_since_ms_);
    if (on_finished_)
        on_finished_();
}

void Publisher::finish()
{
    finished_ = true;
    poll_timer_.stop();
    if (process_watch_)
        process_watch_->setEnabled(false);
    // Everything is delivered and no client writes here any more.
    folder_watch_.removePath(folder_);
    // Reached only with the client gone and nothing pending.
    platform::clear_delivered_reports(folder_, journal_drained_);
    if (on_finished_)
        on_finished_();
}

}  // namespace orvane::diagnostics
