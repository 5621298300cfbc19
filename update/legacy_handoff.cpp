#include "update/legacy_handoff.h"

#include "app/platform/brand_migration.h"
#include "sys/exit_status.h"
#include "sys/inherited_handles.h"
#include "sys/named_event.h"
#include "update/handoff_support.h"
#include "update/helper_process_guard.h"
#include "update/presentation.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <poll.h>

namespace orvane::update {
namespace {

constexpr int kWaitLimitMs = 120000;

const QString kUnreadableJournal = QStringLiteral("旧更新事务无法读取，交接未开始");
const QString kSeveralJournals = QStringLiteral("当前安装目录存在多个旧更新事务，交接未开始");
const QString kRecordMismatch = QStringLiteral("旧待更新记录与当前版本不符，交接未开始");
const QString kUnknownParent = QStringLiteral("无法确认发起本次更新的旧更新器，交接未开始");
const QString kFormerClientRunning = QStringLiteral("旧客户端仍拥有实例锁，交接未开始");
const QString kInvalidEvent = QStringLiteral("旧更新器首帧事件无效，交接未开始");
const QString kNoFirstFrame = QStringLiteral("更新交接页未完成首帧绘制");
const QString kFrameNotDelivered = QStringLiteral("更新交接首帧无法提交给旧更新器");
const QString kWaitFailed = QStringLiteral("等待旧更新器退出失败（等待结果 %1），尚未迁移数据");
const QString kUpdaterFailed = QStringLiteral("旧更新器未正常完成原事务（退出码 %1），尚未迁移数据");
const QString kNotCommitted = QStringLiteral("旧更新器退出后原事务仍未提交，尚未迁移数据");
const QString kWaiting = QStringLiteral("交接首帧已呈现，等待旧更新器提交原事务并退出");
const QString kDone = QStringLiteral("旧更新器和辅助进程已退出，原事务已提交，可以迁移数据");

// Windows' wait results, which the failure text prints.
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::uint32_t kWaitFailedCode = 0xFFFFFFFFu;

// The tests shorten the wait for the former updater's exit and the wait for
// the first frame each on their own: a short first-frame wait on a busy
// machine would end a hand-over whose frame is merely slow.
#ifdef ORVANE_TEST_SEAMS
int shortened_or_real(const char* variable)
{
    bool ok = false;
    const int shortened = qEnvironmentVariableIntValue(variable, &ok);
    return ok && shortened > 0 ? shortened : kWaitLimitMs;
}
int updater_exit_limit_ms() { return shortened_or_real("ORVANE_TEST_HANDOFF_WAIT_MS"); }
int first_frame_limit_ms() { return shortened_or_real("ORVANE_TEST_HANDOFF_FRAME_WAIT_MS"); }
#else
int updater_exit_limit_ms() { return kWaitLimitMs; }
int first_frame_limit_ms() { return kWaitLimitMs; }
#endif

#ifdef ORVANE_TEST_SEAMS
bool forced_fault(const char* word)
{
    return qEnvironmentVariable("ORVANE_TEST_HANDOFF_FAULT") == QLatin1String(word);
}

// Swallows the card's paint events, as a window that never gets drawn.
class PaintBlocker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Paint; }
};
#endif

bool same_folder(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool read_object(const QString& path, QJsonObject* object)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

// The former updater being waited for: its pidfd and what identifies its
// exit record.
struct FormerUpdater {
    SharedProcessHandle handle;
    pid_t pid = -1;
    std::uint64_t start_time = 0;
};

FormerUpdater open_former_updater()
{
    FormerUpdater updater;
    updater.handle = open_parent_updater();
    if (!updater.handle)
        return updater;
    updater.pid = sys::pidfd_process_id(*updater.handle);
    updater.start_time = sys::process_start_time(updater.pid);
    // Read while the process still ran, the start time is its own; if it
    // ended meanwhile the pid may already name another process, and its
    // exit record then counts as unreadable.
    if (sys::wait_handle(*updater.handle, 0) != sys::HandleWait::Timeout)
        updater.start_time = 0;
    return updater;
}

// Polls the pidfd: 0 when the process ended, 258 after the time-out, the
// failed-wait code otherwise.
std::uint32_t wait_for_exit(int fd, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        pollfd entry {fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
        if (ready > 0)
            return (entry.revents & POLLIN) ? 0 : kWaitFailedCode;
        if (ready == 0)
            return kWaitTimeout;
        if (errno != EINTR)
            return kWaitFailedCode;
    }
}

// What the waiting thread needs; it writes `message` and `done` only while
// the user-interface thread sits in the local loop.
struct Handoff {
    QString data_folder;
    QString journal;
    QString pending;
    QString install_folder;
    FormerUpdater updater;
    QString message;
    bool done = false;
};

// Runs on the waiting thread.
void wait_for_commit(Handoff& h)
{
    append_update_log(h.data_folder, kWaiting);
    const std::uint32_t waited = wait_for_exit(*h.updater.handle, updater_exit_limit_ms());
    if (waited != 0) {
        h.message = kWaitFailed.arg(waited);
    } else {
        // No exit record (killed, crashed, or its start time unknown): the
        // code cannot be read and counts as 1.
        int code = 1;
        if (h.updater.start_time != 0)
            sys::take_exit_status(h.updater.pid, h.updater.start_time, &code);
        if (code != 0) {
            h.message = kUpdaterFailed.arg(static_cast<std::uint32_t>(code));
        } else if (QFileInfo::exists(h.journal) || QFileInfo::exists(h.pending)) {
            h.message = kNotCommitted;
        } else {
            const std::wstring error =
                stop_helper_processes(QDir::toNativeSeparators(h.install_folder).toStdWString());
            if (error.empty())
                h.done = true;
            else
                h.message = QString::fromStdWString(error);
        }
    }
    append_update_log(h.data_folder, h.done ? kDone : h.message);
}

// The checks before anything is shown. Returns 0 or 2 to end the call, or -1
// to go on with everything gathered in `h` and `event`.
int check(const QString& ready_event, Handoff& h, std::unique_ptr<sys::NamedEvent>& event, QString& failure)
{
    const auto fail = [&](const QString& text) {
        append_update_log(h.data_folder, text);
        failure = text;
        return 2;
    };
    if (ready_event.isEmpty())
        return 0;
    h.data_folder = legacy_data_folder();
    const QString update_folder = h.data_folder + QStringLiteral("/update");
    h.pending = update_folder + QLatin1Char('/') + QCoreApplication::applicationVersion() +
                QStringLiteral("/pending.json");
    if (!QFileInfo::exists(h.pending))
        return 0;

    h.install_folder = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absolutePath());
    const QDir updates(update_folder);
    const QStringList journals =
        updates.entryList({QStringLiteral("applied.json"), QStringLiteral("applied-*.json")},
                          QDir::Files | QDir::CaseSensitive, QDir::Unsorted);
    for (const QString& name : journals) {
        QJsonObject journal;
        const QString install = read_object(updates.filePath(name), &journal)
                                    ? journal.value(QStringLiteral("install")).toString()
                                    : QString();
        if (install.isEmpty() || QDir::isRelativePath(install)) {
            failure = kUnreadableJournal;
            return 2;
        }
        if (!same_folder(QDir::cleanPath(QDir(install).absolutePath()), h.install_folder))
            continue;
        if (!h.journal.isEmpty()) {
            failure = kSeveralJournals;
            return 2;
        }
        h.journal = updates.filePath(name);
    }
    if (h.journal.isEmpty())
        return 0;

    QJsonObject record;
    if (!read_object(h.pending, &record) ||
        record.value(QStringLiteral("version")) != QJsonValue(QCoreApplication::applicationVersion()))
        return fail(kRecordMismatch);
    const QString archive = record.value(QStringLiteral("archive")).toString();
    if (archive.isEmpty() || !QFileInfo::exists(archive))
        return fail(kRecordMismatch);

    h.updater = open_former_updater();
    if (!h.updater.handle)
        return fail(kUnknownParent);
    if (platform::legacy_instance_running())
        return fail(kFormerClientRunning);

    std::uint32_t error = 0;
    event = sys::NamedEvent::open(ready_event.toStdString(), &error);
    if (!event || event->is_set())
        return fail(kInvalidEvent);
    return -1;
}

}  // namespace

QString legacy_data_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrane/") +
           QCoreApplication::applicationName();
}

int take_over_legacy_update(const QString& ready_event, std::unique_ptr<ui::UpdateSplash>& splash,
                            QString& failure)
{
    Handoff h;
    std::unique_ptr<sys::NamedEvent> event;
    if (const int early = check(ready_event, h, event, failure); early >= 0)
        return early;

    QEventLoop loop;
    // Showing the splash can already turn the event loop (the window
    // system's round trips take a while on a busy machine), and a quit before
    // exec() is lost: whatever ends the wait is remembered here too.
    bool ended = false;
    const auto end_wait = [&] {
        ended = true;
        loop.quit();
    };
    auto shown = std::make_unique<ui::UpdateSplash>(QCoreApplication::applicationVersion(), QString());
    QTimer first_frame_timer;
    first_frame_timer.setSingleShot(true);
    QObject::connect(&first_frame_timer, &QTimer::timeout, &loop, [&] {
        h.message = kNoFirstFrame;
        end_wait();
    });
    std::unique_ptr<QThread> waiter;
    shown->set_first_frame_callback([&] {
        first_frame_timer.stop();
        bool delivered = flush_presentation();
#ifdef ORVANE_TEST_SEAMS
        if (forced_fault("flush-failed"))
            delivered = false;
#endif
        if (!delivered || !event->set()) {
            h.message = kFrameNotDelivered;
            end_wait();
            return;
        }
        waiter.reset(QThread::create([&h] { wait_for_commit(h); }));
        QObject::connect(waiter.get(), &QThread::finished, &loop, end_wait);
        waiter->start(QThread::InheritPriority);
    });
#ifdef ORVANE_TEST_SEAMS
    if (forced_fault("no-paint"))
        shown->card()->installEventFilter(new PaintBlocker(shown.get()));
#endif
    first_frame_timer.start(first_frame_limit_ms());
    const bool quit_on_last = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    shown->show();
    if (!ended)
        loop.exec();

    if (waiter)
        waiter->wait();
    shown->set_first_frame_callback({});
    if (h.done)
        splash = std::move(shown);
    else
        shown->hide();
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_last);
    if (h.done)
        return 1;
    append_update_log(h.data_folder, h.message);
    failure = h.message;
    return 2;
}

}  // namespace orvane::update
