/*
 * Hands the running client over to an updater process and ends the client once the updater has
 * taken the screen. start() checks the status, copies the updater into a private folder, launches
 * that copy and then watches two things: the restart event and the process itself. The event leads
 * to fade_out_for_restart() and quitting, the end of the process to on_updater_exited().
 * process_fd_ doubles as the "waiting" flag, so whatever closes it must also set it back to -1.
 */
#include "ui/shell/updater_handoff.h"

#include "sys/event_notifier.h"
#include "sys/runtime_dir.h"
#include "update/handoff_support.h"
#include "update/restart_event.h"

#include <QCoreApplication>
#include <QDir>
#include <QEasingCurve>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPropertyAnimation>
#include <QSocketNotifier>
#include <QUuid>
#include <QtDebug>

#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::ui {

UpdaterHandoffSetup UpdaterHandoffSetup::defaults()
{
    UpdaterHandoffSetup setup;
    setup.program_folder = QCoreApplication::applicationDirPath();
    setup.copy_root = QString::fromStdString(sys::runtime_dir());
    // The updater must stay the first entry: start() launches entry 0, and copy_runtime() treats
    // only the failure of entry 0 as fatal.
    setup.runtime_files = QStringList{QString::fromLatin1(update::kUpdaterFileName)};
    for (const char* weight : {"Regular", "Medium", "SemiBold", "Bold"})
        setup.runtime_files << QStringLiteral("fonts/Vurizorez-%1.ttf").arg(QLatin1String(weight));
    setup.exe_name = QStringLiteral("quillmoor");
    setup.make_event = [](const QString& name) { return std::make_shared<update::RestartEvent>(name); };
    setup.open_process = [](qint64 pid) {
        // The descriptor from pidfd_open turns readable when the process ends, which is what the
        // QSocketNotifier in start() relies on.
        const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        // Gone already (and reaped): it ended before we looked.
        return fd < 0 && errno == ESRCH ? kProcessEnded : fd;
    };
    return setup;
}

UpdaterHandoff::UpdaterHandoff(UpdaterHandoffSetup setup, QObject* parent) : QObject(parent), setup_(std::move(setup))
{
}

UpdaterHandoff::~UpdaterHandoff()
{
    // The watchers go before the event and the descriptor they watch.
    delete event_watch_;
    delete process_watch_;
    if (process_fd_ >= 0)
        ::close(process_fd_);
}

QString UpdaterHandoff::copy_folder() const
{
    // An empty root yields an empty path, which prepare_folder() refuses, so nothing is copied to
    // "/fennrow-<pid>" by accident.
    if (setup_.copy_root.isEmpty())
        return QString();
    return setup_.copy_root + QStringLiteral("/fennrow-%1").arg(QCoreApplication::applicationPid());
}

QString UpdaterHandoff::event_name() const { return event_ ? event_->name() : QString(); }

bool UpdaterHandoff::prepare_folder(const QString& folder)
{
    // Ours alone: a folder someone else made or can write into could hold a
    // program planted for us to start.
    if (folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is accepted because a second attempt by the same process finds its own folder again.
    // Whether an existing folder is acceptable is decided by the checks below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this place fails the S_ISDIR test even
    // when it points to a proper directory.
    if (::lstat(path.constData(), &info) != 0)
        return false;
    // No permission bit may be set for group or others: mode 0700 & 077 is 0 and passes, 0755 &
    // 077 is 055 and is refused.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool UpdaterHandoff::copy_runtime(const QString& folder)
{
    const QDir program(setup_.program_folder);
    QStringList names = setup_.runtime_files;
    // Pattern matches are appended, so the updater keeps index 0 for the fatal check in the loop.
    if (!setup_.runtime_patterns.isEmpty())
        names += program.entryList(setup_.runtime_patterns, QDir::Files);
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const QString target = folder + QLatin1Char('/') + name;
        // Names may contain a subfolder, as "fonts/..." does, so the parent of each target is
        // created first.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            qWarning().noquote() << "[update] cannot create runtime directory:" << target;
        // QFile::copy does not overwrite, so a file left by an earlier attempt has to go first.
        QFile::remove(target);
        if (!QFile::copy(program.filePath(name), target)) {
            qWarning().noquote() << "[update] cannot prepare updater runtime:" << name;
            // Without its own copy the updater must not start: whatever lies
            // at its place was not copied by us.
            if (i == 0)
                return false;
        }
    }
    return true;
}

bool UpdaterHandoff::start(const core::DesktopUpdateStatus& status, QWidget* dialog, QWidget* window)
{
    if (status.state != 3 || status.pending_path.empty()) {
        qWarning().noquote() << "[update] restart requested before the update is ready";
        return false;
    }
    // A second request while an updater is being watched is turned down without touching the first
    // one.
    if (waiting())
        return false;
    const QString updater_name = setup_.runtime_files.value(0);
    const QString source = QDir(setup_.program_folder).filePath(updater_name);
    if (updater_name.isEmpty() || !QFileInfo::exists(source)) {
        qWarning().noquote() << "[update] updater is missing:" << source;
        return false;
    }
    const QString folder = copy_folder();
    if (!prepare_folder(folder)) {
        qWarning().noquote() << "[update] cannot create updater directory:" << folder;
        return false;
    }
    if (!copy_runtime(folder))
        return false;

    // A fresh UUID for each attempt keeps a signal meant for an earlier updater from being taken
    // for this one's.
    const QString name =
        QStringLiteral("Local\\OrvaneRestart-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::shared_ptr<update::RestartEvent> event = setup_.make_event(name);
    if (!event || !event->handle()) {
        qWarning().noquote() << "[update] cannot create updater first-paint event";
        return false;
    }

    const QString program = folder + QLatin1Char('/') + updater_name;
    const QStringList arguments = {QStringLiteral("--pending"),     QString::fromStdString(status.pending_path),
                                   QStringLiteral("--install"),     setup_.program_folder,
                                   QStringLiteral("--exe"),         setup_.exe_name,
                                   QStringLiteral("--pid"),         QString::number(QCoreApplication::applicationPid()),
                                   QStringLiteral("--ready-event"), name};
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments, folder, &pid) || pid <= 0) {
        qWarning().noquote() << "[update] cannot start updater:" << program;
        return false;
    }
    // Without an opener the result is -1, which counts as "cannot be watched" and fails the start,
    // although the process has been launched by then.
    const int fd = setup_.open_process ? setup_.open_process(pid) : -1;
    if (fd < 0 && fd != UpdaterHandoffSetup::kProcessEnded) {
        qWarning().noquote() << "[update] cannot observe updater process, client remains open";
        return false;
    }

    // Members change only from here on, so each failure above leaves the object and the dialog as
    // they were.
    event_ = std::move(event);
    fading_ = false;
    dialog_ = dialog;
    window_ = window;
    if (dialog_)
        dialog_->setEnabled(false);
    qInfo().noquote() << "[update] updater started, waiting for animation version="
                      << QString::fromStdString(status.version) << "pid=" << pid;
    // There is no descriptor to watch in this case. on_updater_exited() settles it at once by
    // looking at the event, and start() still returns true.
    if (fd == UpdaterHandoffSetup::kProcessEnded) {
        on_updater_exited();
        return true;
    }
    process_fd_ = fd;
    event_watch_ = new sys::EventNotifier(event_->handle(), [this] { fade_out_for_restart(); }, this);
    process_watch_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(process_watch_, &QSocketNotifier::activated, this, [this] { on_updater_exited(); });
    return true;
}

void UpdaterHandoff::fade_out_for_restart()
{
    // The process watch stays active during the fade, so on_updater_exited() can call this again.
    // The flag keeps a second animation from starting.
    if (fading_)
        return;
    fading_ = true;
    if (event_watch_) {
        // This can run inside the watcher's own callback, so the watcher is deleted later from the
        // event loop, not here.
        event_watch_->deleteLater();
        event_watch_ = nullptr;
    }
    qInfo().noquote() << "[update] updater animation presented, fading out old client";
    const auto finish = [] {
        qInfo().noquote() << "[update] old client fade-out completed, exiting";
        QCoreApplication::quit();
    };
    // The pointer is null when no window was given or it has been destroyed. With nothing to fade,
    // the client quits at once.
    if (!window_) {
        finish();
        return;
    }
    auto* animation = new QPropertyAnimation(window_.data(), "windowOpacity", window_.data());
    animation->setDuration(180);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The application object is the context, so the quit does not depend on this hand-off object
    // outliving the animation.
    connect(animation, &QPropertyAnimation::finished, QCoreApplication::instance(), finish);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void UpdaterHandoff::on_updater_exited()
{
    const bool signalled = event_ && event_->is_signalled();
    stop_watching();
    if (signalled) {
        // It signalled and ended before our watcher looked: fade all the same.
        fade_out_for_restart();
        return;
    }
    qWarning().noquote() << "[update] updater exited before its animation was presented";
    if (dialog_)
        dialog_->setEnabled(true);
}

void UpdaterHandoff::stop_watching()
{
    if (event_watch_) {
        event_watch_->deleteLater();
        event_watch_ = nullptr;
    }
    if (process_watch_) {
        // Deletion is deferred, so the notifier is switched off first. Otherwise it could still be
        // polling the descriptor number after the close below.
        process_watch_->setEnabled(false);
        process_watch_->deleteLater();
        process_watch_ = nullptr;
    }
    if (process_fd_ >= 0) {
        ::close(process_fd_);
        // This makes waiting() false again, so start() accepts another attempt.
        process_fd_ = -1;
    }
}

}  // namespace orvane::ui
