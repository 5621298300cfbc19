/*
 * Wraps a named mutex in a scope-bound lock: both constructors end in take(), which waits a
 * limited time, so callers must check held() before touching what the mutex guards.
 */
#include "app/platform/diagnostic_queue_lock.h"

#include <QDir>
#include <QFileInfo>

namespace orvane::platform {

std::string DiagnosticQueueLock::mutex_name(const QString& suffix)
{
    return (QStringLiteral("Local\\OrvaneDiagnosticQueue-") + suffix).toStdString();
}

std::unique_ptr<sys::NamedMutex> DiagnosticQueueLock::open_mutex(const QString& suffix)
{
    return sys::NamedMutex::create(mutex_name(suffix), nullptr, nullptr);
}

DiagnosticQueueLock::DiagnosticQueueLock(const QString& suffix) : owned_(open_mutex(suffix))
{
    // mutex_ is the pointer used from here on; it stays null when the mutex could not be created,
    // and take() then leaves held_ false.
    mutex_ = owned_.get();
    take();
}

DiagnosticQueueLock::DiagnosticQueueLock(sys::NamedMutex* mutex) : mutex_(mutex)
{
    take();
}

void DiagnosticQueueLock::take()
{
    if (!mutex_)
        return;
    const sys::WaitResult r = mutex_->wait(kWaitMs);
    held_ = r == sys::WaitResult::Signaled || r == sys::WaitResult::Abandoned;
}

DiagnosticQueueLock::~DiagnosticQueueLock()
{
    // Runs before owned_ is destroyed, so the handle is still open for the release.
    if (held_)
        mutex_->release();
}

QString journal_folder_name(const QString& folder)
{
    // cleanPath drops a trailing slash first; without it "runs/a1/" would give an empty name
    // instead of "a1".
    return QFileInfo(QDir::cleanPath(folder)).fileName();
}

}  // namespace orvane::platform
