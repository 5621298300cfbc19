#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include <sys/types.h>

class QNetworkReply;
class QSocketNotifier;

namespace orvane::sys {
class NamedMutex;
}

namespace orvane::diagnostics {

// The client a publisher waits for: a pidfd and the identity its exit
// record is filed under. fd -1 in the resume form.
struct ClientProcess {
    int fd = -1;
    pid_t pid = -1;
    std::uint64_t start_time = 0;
};

// Delivers one run folder's crash reports and journal records to the
// service. One publisher per folder across all processes (a named lock);
// while the client runs it posts at most every 10 s, a crash report at
// once; once the client has ended it posts back to back until nothing is
// left, then calls `on_finished`. Once the client has ended, a service
// that has refused or missed every post for `publisher_give_up_ms` ends
// the work too: everything stays pending for a later publisher.
class Publisher : public QObject {
public:
    Publisher(const QString& folder, ClientProcess process, QObject* parent, std::function<void()> on_finished);
    ~Publisher() override;

    bool acquired() const { return acquired_; }

    // One collection pass: drain the journal, gather what the service has
    // not acknowledged, post up to 64 records.
    void collect_and_post();

    // The lock name for a folder: "Local\OrvaneDiagnosticPublisher-" and
    // the SHA-256 of its cleaned absolute path in lower case.
    static QString lock_name(const QString& folder);

private:
    using Posted = QList<QPair<QString, QByteArray>>;

    void handle_reply(QNetworkReply* reply, const Posted& posted);
    void mark_delivered(const Posted& posted);
    void publish_crash_uploads();
    void set_aside(const QString& path, const QString& reason);
    void give_up();
    void finish();

    QString folder_;
    ClientProcess process_;
    QSocketNotifier* process_watch_ = nullptr;
    QFileSystemWatcher folder_watch_;
    QNetworkAccessManager network_;
    QTimer poll_timer_;
    QElapsedTimer clock_;
    std::int64_t next_post_at_ms_;
    std::int64_t retry_not_before_ms_ = 0;
    // Clock time of the first failed post since the client ended and the
    // last delivered post; -1 while none failed.
    std::int64_t failing_since_ms_ = -1;
    bool in_flight_ = false;
    bool process_gone_ = false;
    std::unique_ptr<sys::NamedMutex> lock_;
    bool acquired_ = false;
    bool finished_ = false;
    bool journal_drained_ = false;
    bool journal_damage_logged_ = false;
    int set_aside_count_ = 0;
    QSet<QString> unmovable_;
    std::function<void()> on_finished_;
};

// The pause between posts made only because time passed, and after a
// failed post (10000 ms; tests may shorten it).
int publisher_pace_ms();

// How long, once the client has ended, posts may all fail before the
// publisher gives up (10 minutes; tests may shorten it).
std::int64_t publisher_give_up_ms();

}  // namespace orvane::diagnostics
