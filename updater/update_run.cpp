/*
 * Carries out one update from the old client's exit to the new client's first frame. The package
 * is checked and unpacked before the install folder changes; then the file transaction is applied,
 * the new client started and watched, and the transaction committed last. Until that commit the
 * journal and its backups allow a rollback. A failure ends in one of two ways: the old client is
 * started again when the folder holds its files, or no client is started when the folder's state
 * or another process makes that wrong.
 */
#include "updater/update_run.h"

#include "sys/inherited_handles.h"
#include "sys/named_event.h"
#include "sys/runtime_dir.h"
#include "sys/win_error.h"
#include "update/package_digest.h"
#include "update/release_reply.h"
#include "update/restart_event.h"
#include "updater/file_transaction.h"
#include "updater/recovery.h"
#include "updater/run_seams.h"
#include "updater/update_package.h"
#include "updater/updater_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <memory>
#include <unistd.h>

namespace orvane::update {

namespace {

// The package on disk against the size and SHA-256 the client verified and
// wrote into the pending record; the failure reason, empty when they match.
QString archive_mismatch(const QString& pending_path, const QString& archive)
{
    QFile file(pending_path);
    const QJsonObject record =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    const std::int64_t size = read_byte_count(record.value(QStringLiteral("size")));
    const QString sha256 = record.value(QStringLiteral("sha256")).toString().toLower();
    const PackageDigest digest = digest_package_file(archive);
    // Tested first, so that a missing archive is not reported as a wrong size.
    if (!digest.readable)
        return QStringLiteral("无法打开更新包：%1").arg(archive);
    if (size <= 0 || digest.size != size)
        return QStringLiteral("更新包大小与记录不符：%1/%2").arg(digest.size).arg(size);
    if (!is_hex_digest(sha256) || digest.sha256 != sha256.toLatin1())
        return QStringLiteral("更新包校验值与记录不符");
    return QString();
}

// A failed apply whose rollback did not finish leaves a journal that still
// names changes: the folder holds old and new files side by side.
bool transaction_left_open(const QString& journal_path)
{
    // Without a journal there is nothing left to undo.
    if (!QFileInfo::exists(journal_path))
        return false;
    TransactionJournal journal;
    // An unreadable journal counts as open, since nobody can tell what it still names. One without
    // entries is settled.
    return !read_transaction_journal(journal_path, &journal) || !journal.entries.isEmpty();
}

// Closes a process handle when it goes out of scope.
class ProcessHandle {
public:
    explicit ProcessHandle(qint64 pid) : fd_(sys::open_process_handle(static_cast<pid_t>(static_cast<quint32>(pid))))
    {
        // Taken at once, before another system call can replace the error.
        error_ = fd_ < 0 ? sys::last_error() : 0;
    }
    ~ProcessHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    int fd() const { return fd_; }
    std::uint32_t error() const { return error_; }

private:
    int fd_ = -1;
    std::uint32_t error_ = 0;
};

// The update run of one updater process; failures end in *failure_.
class UpdateRun {
public:
    UpdateRun(const UpdateRunInput& input, QString* failure) : input_(input), failure_(failure) {}
    int run();

private:
    int fail(const QString& text)
    {
        *failure_ = text;
        updater_log(text);
        return 1;
    }
    int restart_old_client(const QString& reason);
    // Waits for the client-ready event and the process: 0 event, 1 process,
    // 258 time-out, 4294967295 failure.
    std::uint32_t wait_ready_or_exit(const ProcessHandle& process);

    // Only a reference, so the caller's input must outlive the run.
    const UpdateRunInput& input_;
    // Written without a null check, so it must point to a string.
    QString* failure_;
    // Set early in run(), before the first call that may restart the old client.
    QString client_program_;
    // Freed with this object, so the folder stays locked through every return of run().
    std::unique_ptr<InstallFolderLock> lock_;
};

std::uint32_t UpdateRun::wait_ready_or_exit(const ProcessHandle& process)
{
    // A handle of its own: the user-interface thread's notifier drains the
    // other one's change notifications.
    std::uint32_t error = 0;
    std::unique_ptr<sys::NamedEvent> own = sys::NamedEvent::open(input_.client_ready->name().toStdString(), &error);
    // If a second handle cannot be opened, the shared one serves instead.
    sys::NamedEvent* event = own ? own.get() : input_.client_ready->handle();
    if (!event)
        return sys::kWaitFailed;
    return sys::wait_event_or_process(*event, process.fd(), run_wait_ms(RunWait::FirstFrame));
}

// Returns 1 even when the old client comes up well, because the update has still failed. The
// caller must have the old files in place first, as the program path is the same for both
// versions. A failure in here replaces the original reason in *failure_, though the log keeps
// both.
int UpdateRun::restart_old_client(const QString& reason)
{
    *failure_ = QStringLiteral("更新失败：%1").arg(reason);
    updater_log(QStringLiteral("更新失败：%1；启动旧版").arg(reason));
    sys::NamedEvent* event = input_.client_ready->handle();
    // The new client may already have set the event; without the reset the wait below would end at
    // once and take that for the old client's first frame.
    if (!event || !event->reset())
        return fail(QStringLiteral("无法重置客户端首帧事件，旧版未启动"));
    qint64 pid = 0;
    if (!launch_process(client_program_, input_.install_folder, &pid, QStringLiteral("old-client"),
                        {QStringLiteral("--update-ready-event"), input_.client_ready->name()}))
        return fail(QStringLiteral("旧版进程启动失败"));
    const ProcessHandle process(pid);
    if (process.fd() < 0)
        return fail(QStringLiteral("无法读取旧版进程状态，重启未完成"));
    const std::uint32_t result = wait_ready_or_exit(process);
    // The old client's exit and a time-out both count as a failed restart.
    if (result != sys::kWaitEvent)
        return fail(QStringLiteral("等待旧版首帧结束，重启未完成（等待结果 %1）").arg(result));
    resume_reports(input_.install_folder);
    return 1;
}

// The step points mark the order. Up to the transaction the install folder still has its old
// files, so most failures there simply restart the old client. Once the new client has outlived
// its watch, failures no longer roll back: it keeps running, and the journal stays.
int UpdateRun::run()
{
    const QString archive = read_pending_value(input_.pending_path, QStringLiteral("archive"));
    const QString version = read_pending_value(input_.pending_path, QStringLiteral("version"));
    updater_log(QStringLiteral("开始更新 version=%1 pending=%2 install=%3")
                    .arg(version, input_.pending_path, input_.install_folder));

    run_step_point(3);
    // A pid of 0 means there is no old client to wait for.
    if (input_.old_pid > 0) {
        const ProcessHandle old_client(input_.old_pid);
        // This open error is taken to mean that the process is already gone. Other open errors
        // leave ended false, so the update does not start beside a client that may still run.
        bool ended = old_client.fd() < 0 && old_client.error() == sys::kInvalidParameter;
        if (old_client.fd() >= 0)
            ended = sys::wait_handle(old_client.fd(), run_wait_ms(RunWait::OldClient)) == sys::HandleWait::Signaled;
        // No restart here, since the old client may still be running.
        if (!ended)
            return fail(QStringLiteral("等待旧客户端退出失败，更新未开始"));
        QThread::msleep(static_cast<unsigned long>(run_wait_ms(RunWait::Pause)));
    }

    run_step_point(4);
    client_program_ = QDir(input_.install_folder).filePath(input_.client_file_name);

    run_step_point(5);
    UpdateManifest manifest;
    QString error;
    if (!open_update_package(archive, &manifest, &error))
        return restart_old_client(error);

    run_step_point(6);
    // A record without a version skips this comparison.
    if (!version.isEmpty() && version != manifest.version)
        return restart_old_client(QStringLiteral("更新包版本与记录不符"));

    // Only the bytes the client verified are installed.
    if (const QString mismatch = archive_mismatch(input_.pending_path, archive); !mismatch.isEmpty())
        return restart_old_client(mismatch);

    run_step_point(7);
    const QString unpack_parent = unpack_parent_folder();
    // A folder for each process, such as "orvane-update-1000/4321" under the temporary folder for
    // user 1000 and pid 4321.
    const QString unpack = unpack_parent.isEmpty()
        ? QString()
        : unpack_parent + QStringLiteral("/%1").arg(QCoreApplication::applicationPid());
    // A folder left by an earlier process with the same pid is removed first, so its files cannot
    // mix with this package's.
    if (unpack.isEmpty() || (QFileInfo::exists(unpack) && !QDir(unpack).removeRecursively())
        || !QDir().mkpath(unpack))
        return restart_old_client(QStringLiteral("无法创建解包目录"));

    run_step_point(8);
    if (!extract_update_package(archive, manifest, unpack, &error))
        return restart_old_client(error);

    run_step_point(9);
    // For "/data/updates/p1/record.json" this is "/data/updates". The journal is kept there, and
    // its writer needs the folder to exist.
    const QString update_folder = QDir::cleanPath(QFileInfo(input_.pending_path).absolutePath() + QStringLiteral("/.."));
    QDir().mkpath(update_folder);

    run_step_point(10);
    // Held to the end of the run, so nobody settles this folder's journal
    // while the files change or the new client proves itself.
    lock_ = std::make_unique<InstallFolderLock>(input_.install_folder);
    // Another updater is working on this folder, so starting any client from it would be wrong.
    if (!lock_->held()) {
        updater_log(QStringLiteral("另一个更新程序正在处理当前安装目录"));
        return fail(QStringLiteral("准备更新事务失败，详细原因已写入更新日志"));
    }
    // Settles what an earlier run left behind before this run writes a journal of the same name.
    // If that fails, the files may be mixed and no client is started.
    if (!recover_only(input_.install_folder, update_folder))
        return fail(QStringLiteral("准备更新事务失败，详细原因已写入更新日志"));

    run_step_point(11);
    const QString journal = transaction_journal_path(update_folder, input_.install_folder);
    if (!apply_file_transaction(manifest, unpack, input_.install_folder, journal, &error)) {
        // No client starts from a folder whose rollback did not finish: the
        // journal stays for the next updater or the client's start to settle.
        if (transaction_left_open(journal))
            return fail(QStringLiteral("更新失败：%1；未启动客户端，恢复记录已保留").arg(error));
        return restart_old_client(error);
    }

    run_step_point(12);
    qint64 pid = 0;
    QString start_error;
    if (!launch_process(client_program_, input_.install_folder, &pid, QStringLiteral("new-client"),
                        {QStringLiteral("--update-ready-event"), input_.client_ready->name()})) {
        // The new files are in place but not committed, so they are rolled back before the old
        // client is started from the same path.
        if (!recover_only(input_.install_folder, update_folder))
            return fail(QStringLiteral("新版未启动且文件事务恢复失败；未重启客户端"));
        const QFileInfo program(client_program_);
        const QString reason = !program.exists()   ? QStringLiteral("文件不存在")
                               : !program.isFile() || !program.isExecutable() ? QStringLiteral("文件不可执行")
                                                                               : QStringLiteral("系统未能创建进程");
        return restart_old_client(QStringLiteral("无法启动新版：%1").arg(client_program_ + QStringLiteral("（") + reason
                                                                       + QStringLiteral("）")));
    }

    run_step_point(13);
    {
        const ProcessHandle watched(pid);
        // Timeout is the good result here: the client was still running when the watch ended. An
        // exit, a failed wait or a process that cannot be opened leads to the rollback.
        if (watched.fd() < 0
            || sys::wait_handle(watched.fd(), run_wait_ms(RunWait::NewClientWatch)) != sys::HandleWait::Timeout) {
            updater_log(QStringLiteral("新版启动后 10 秒内退出，回滚"));
            if (!recover_only(input_.install_folder, update_folder))
                return fail(QStringLiteral("新版已退出但文件事务恢复失败；未重启客户端"));
            return restart_old_client(QStringLiteral("新版未能保持运行"));
        }
    }

    run_step_point(14);
    const ProcessHandle new_client(pid);
    if (new_client.fd() < 0)
        return fail(QStringLiteral("无法读取新版进程状态，更新未完成"));
    // The event stays set, so a client that showed its first frame during the watch ends this wait
    // at once.
    const std::uint32_t result = wait_ready_or_exit(new_client);
    if (result != sys::kWaitEvent)
        return fail(QStringLiteral("等待新版首帧结束，更新未完成（等待结果 %1）").arg(result));

    run_step_point(15);
    // The last step that can fail the run. The pending record and the archive are deleted only
    // after it, so a failed commit keeps both.
    if (!commit_file_transaction(journal, &error))
        return fail(QStringLiteral("新版已启动，更新备份清理未完成：%1；保留更新包与恢复记录").arg(error));
    QFile::remove(input_.pending_path);
    if (!archive.isEmpty())
        QFile::remove(archive);
    // Leftover unpacked files do not turn a finished update into a failure.
    QDir(unpack).removeRecursively();
    resume_reports(input_.install_folder);
    updater_log(QStringLiteral("更新完成 version=%1").arg(version));
    return 0;
}

}  // namespace

// Gives an empty string for an unreadable file, broken JSON, a missing key or a value that is not
// a string; callers cannot tell these apart.
QString read_pending_value(const QString& pending_path, const QString& key)
{
    QFile file(pending_path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QJsonDocument::fromJson(file.readAll()).object().value(key).toString();
}

bool launch_process(const QString& program, const QString& working_folder, qint64* pid, const QString& label,
                    const QStringList& arguments)
{
    qint64 started_pid = 0;
    // Started detached, so the client lives on after the updater exits. A start without a usable
    // pid counts as failed, because the callers go on to watch the process by its pid.
    const bool started = QProcess::startDetached(program, arguments, working_folder, &started_pid) && started_pid > 0;
    if (!started)
        started_pid = 0;
    updater_log(QStringLiteral("%1 start=%2 pid=%3")
                    .arg(label, started ? QStringLiteral("ok") : QStringLiteral("failed"))
                    .arg(started_pid));
    if (pid)
        *pid = started_pid;
    return started;
}

// Optional work: without a log folder or its diagnostics folder nothing starts, and a failed start
// is only logged.
void resume_reports(const QString& install_folder)
{
    const QString logs = updater_log_folder();
    if (logs.isEmpty())
        return;
    const QString diagnostics = QDir(logs).filePath(QStringLiteral("diagnostics"));
    if (!QFileInfo(diagnostics).isDir())
        return;
    launch_process(QDir(install_folder).filePath(QStringLiteral("dorvish")), install_folder, nullptr,
                   QStringLiteral("resume-reports"), {QStringLiteral("--resume-pending"), diagnostics});
}

QString unpack_parent_folder()
{
    // Never a name in the shared temporary folder that another user could
    // make first: our own folder there, refused when it is not ours.
    const QString parent = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/orvane-update-%1").arg(::geteuid()));
    // A refused folder gives an empty string, which run() turns into a failed unpack step before
    // any program file changes.
    return sys::make_private_folder(QFile::encodeName(parent).toStdString()) ? parent : QString();
}

// Blocks until the run is over, so it belongs on a worker thread. The temporary object is
// destroyed before the return, which frees the folder lock.
int run_update(const UpdateRunInput& input, QString* failure)
{
    return UpdateRun(input, failure).run();
}

}  // namespace orvane::update
