/*
 * Publishes a heartbeat and the current event type and view kind in a shared section, and starts a
 * child process to watch them. The constructor fills the section before it spawns the child and
 * starts the timer last; a failure on the way leaves the later members unset, and the methods test
 * for that. Each timer tick runs beat(), which refreshes the heartbeat, reports a stall that has
 * just ended, logs the child's status once and stops the timer when the child is gone.
 */
#include "app/diagnostics/hang_monitor.h"

#include "app/platform/diagnostic_journal.h"
#include "sys/named_object.h"
#include "sys/named_section.h"
#include "sys/win_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

#include <cstring>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::platform {

// The sampler reads and writes the section from its own process, so every
// field is touched only with single atomic operations of its width.
namespace {

std::uint64_t tick_ms()
{
    return static_cast<std::uint64_t>(sys::monotonic_ms());
}

pid_t spawn_sampler(const QString& program, const QStringList& arguments, std::uint32_t* error)
{
    // The strings must outlive the posix_spawn call, since argv only points into them. They are
    // all stored before the first pointer is taken, so growth of the vector cannot disturb argv.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard input, output and error reach the sampler.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc is converted rather than errno.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = sys::win_error_from_errno(rc);
        return 0;
    }
    return pid;
}

}  // namespace

HangMonitor::HangMonitor(const QString& log_folder, const QString& program_folder)
{
    if (log_folder.isEmpty() || !QFileInfo(log_folder).isDir()) {
        qWarning().noquote() << "[hang] sampler unavailable: diagnostic directory missing";
        return;
    }

    // The process id and the tick together keep the names of different clients and successive
    // monitors apart.
    const QString name = QStringLiteral("Local\\OrvaneHang-%1-%2").arg(::getpid()).arg(tick_ms());
    std::uint32_t error = 0;
    bool existed = false;
    section_ = sys::NamedSection::create(name.toStdString(), kSectionSize, &existed, &error);
    if (!section_) {
        qWarning().noquote() << "[hang] shared state creation failed error=" << error;
        return;
    }
    section_name_ = name;
    auto* bytes = static_cast<unsigned char*>(section_->data());
    for (std::size_t i = 0; i < kSectionSize; i += 4)
        __atomic_store_n(reinterpret_cast<std::int32_t*>(bytes + i), 0, __ATOMIC_SEQ_CST);
    // Starting from the current time matters: against a zero heartbeat the first beat() would
    // report a stall as long as the clock's whole value.
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(bytes + kHeartbeatOffset), tick_ms(), __ATOMIC_SEQ_CST);

    const QString folder = program_folder.isEmpty() ? QCoreApplication::applicationDirPath() : program_folder;
    const QString program = QDir::toNativeSeparators(folder + QStringLiteral("/tamsel"));
    // The sampler takes these by position. gettid() is the calling thread, which is why the
    // constructor has to run on the thread to be watched.
    const QStringList arguments = {
        QString::number(::getpid()),
        QString::number(::gettid()),
        section_name_,
        QDir::cleanPath(log_folder),
        diagnostic_journal_directory(),
    };
    error = 0;
    sampler_pid_ = spawn_sampler(program, arguments, &error);
    if (sampler_pid_ == 0) {
        qWarning().noquote() << "[hang] sampler launch failed error=" << error;
        return;
    }
    // Under Yama's restricted ptrace the sampler may then trace this thread.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(sampler_pid_), 0, 0, 0);

    // The timer fires through this thread's event loop, so a blocked thread stops refreshing the
    // heartbeat, and that is the sign of a hang.
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(200);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { beat(); });
    timer_->start();
}

HangMonitor::~HangMonitor()
{
    // The timer goes first so that no beat() can run while the section is being released.
    timer_.reset();
    if (section_) {
        __atomic_store_n(field(kStopFlagOffset), 1, __ATOMIC_SEQ_CST);
        // The sampler keeps its own mapping; the name goes with the run.
        section_->remove_name();
        section_.reset();
    }
    // This collects a sampler that has already exited, without making shutdown wait for one still
    // running.
    if (sampler_pid_ != 0 && !sampler_ended_)
        ::waitpid(sampler_pid_, nullptr, WNOHANG);
}

// Callers must check section_ first. It suits the 4-byte fields; the 8-byte heartbeat is reached
// separately.
std::int32_t* HangMonitor::field(std::size_t offset) const
{
    return reinterpret_cast<std::int32_t*>(static_cast<unsigned char*>(section_->data()) + offset);
}

// Old and new value are exchanged in one atomic step, so a caller can keep the result and put it
// back later.
std::int32_t HangMonitor::swap_event_type(std::int32_t event_type)
{
    return section_ ? __atomic_exchange_n(field(kEventTypeOffset), event_type, __ATOMIC_SEQ_CST) : 0;
}

std::int32_t HangMonitor::swap_view_kind(std::int32_t view_kind)
{
    return section_ ? __atomic_exchange_n(field(kViewKindOffset), view_kind, __ATOMIC_SEQ_CST) : 0;
}

std::int32_t HangMonitor::event_type() const
{
    return section_ ? __atomic_load_n(field(kEventTypeOffset), __ATOMIC_SEQ_CST) : 0;
}

std::int32_t HangMonitor::view_kind() const
{
    return section_ ? __atomic_load_n(field(kViewKindOffset), __ATOMIC_SEQ_CST) : 0;
}

bool HangMonitor::sampler_running()
{
    // Once the child has been collected its process id may be reused, so the end is remembered and
    // waitpid is not called for it again.
    if (sampler_pid_ == 0 || sampler_ended_)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(sampler_pid_, &status, WNOHANG);
    // A result of 0 means the child still runs. ECHILD means there is no such child left to wait
    // for; other errors do not count as an end.
    if (r == sampler_pid_ || (r < 0 && errno == ECHILD))
        sampler_ended_ = true;
    return !sampler_ended_;
}

bool HangMonitor::sampler_ready()
{
    return section_ && sampler_running() && __atomic_load_n(field(kStatusOffset), __ATOMIC_SEQ_CST) == 1;
}

void HangMonitor::beat()
{
    if (!section_)
        return;
    const std::uint64_t now = tick_ms();
    auto* heartbeat = reinterpret_cast<std::uint64_t*>(static_cast<unsigned char*>(section_->data()));
    const std::uint64_t previous = __atomic_exchange_n(heartbeat, now, __ATOMIC_SEQ_CST);
    const std::uint64_t difference = now - previous;
    // At 200 ms per tick this is more than three intervals. The check runs on the stalled thread
    // itself, so the warning appears only after it recovers: a previous beat at 1000 and one at
    // 1900 logs 900 ms.
    if (difference > 600)
        qWarning().noquote() << "[watchdog] UI thread stall" << difference << "ms";

    const std::int32_t status = __atomic_load_n(field(kStatusOffset), __ATOMIC_SEQ_CST);
    // Zero means the sampler has not reported yet. Values other than 1 are logged negated, so -5
    // appears as error 5; widening to 64 bits first keeps the negation from overflowing.
    if (status != 0 && !status_logged_) {
        status_logged_ = true;
        if (status == 1)
            qInfo().noquote() << "[hang] sampler ready pid=" << sampler_pid_;
        else
            qWarning().noquote() << "[hang] sampler initialization failed error=" << -static_cast<std::int64_t>(status);
    }

    // This comes after the status check so that a sampler which stored an error and exited still
    // gets that error logged before the timer stops.
    if (!sampler_running()) {
        qWarning().noquote() << "[hang] sampler exited; no live UI stack sampling available";
        if (timer_)
            timer_->stop();
    }
}

}  // namespace orvane::platform
