/*
 * Owns four threads, each paired with a context object that lives on it, and runs callers' work
 * there. The single instance is published through a global pointer guarded by a mutex. Blocking
 * calls happen after the mutex is released, so work may itself look up a context.
 */
#include "media/video_execution.h"

#include <QThread>

#include <array>
#include <mutex>

namespace orvane::media {

namespace {

class VideoExecution : public QObject {
public:
    struct Slot {
        QThread* thread = nullptr;
        QObject* context = nullptr;
    };

    explicit VideoExecution(QObject* parent);
    ~VideoExecution() override;

    QObject* context(std::uint64_t index) const { return slots_[index].context; }

private:
    std::array<Slot, 4> slots_;
};

std::mutex g_mutex;
VideoExecution* g_execution = nullptr;

VideoExecution::VideoExecution(QObject* parent) : QObject(parent)
{
    for (auto& slot : slots_) {
        slot.thread = new QThread;
        slot.context = new QObject;
        slot.context->moveToThread(slot.thread);
        slot.thread->setObjectName(QStringLiteral("D3D11 video presentation and screenshot"));
        slot.thread->start(QThread::InheritPriority);
    }
    // Published last, so no lookup sees a partly filled slot array.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_execution = this;
}

VideoExecution::~VideoExecution()
{
    {
        // Unpublished first, so new lookups get null before any thread stops.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_execution == this)
            g_execution = nullptr;
    }
    for (int i = 3; i >= 0; --i) {
        Slot& slot = slots_[size_t(i)];
        if (slot.thread == QThread::currentThread())
            continue;  // cannot stop the thread we run on; it ends with the process
        // The empty call queues behind earlier work and returns once that has run; quit() alone
        // could leave it undelivered.
        QMetaObject::invokeMethod(slot.context, [] {}, Qt::BlockingQueuedConnection);
        slot.thread->quit();
        slot.thread->wait();
        delete slot.context;
        delete slot.thread;
    }
}

}  // namespace

QObject* video_execution_context(std::uint64_t index)
{
    if (index > 3)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_execution ? g_execution->context(index) : nullptr;
}

QObject* start_video_execution(QObject* parent)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_execution)
            return g_execution;
    }
    // The constructor locks g_mutex, which is not recursive, so the lock above must already be
    // released.
    return new VideoExecution(parent);
}

bool run_on_execution_thread(std::uint64_t index, const std::function<void()>& work)
{
    QObject* context = video_execution_context(index);
    if (!context)
        return false;
    // A blocking queued call to the current thread would deadlock.
    if (context->thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
    return true;
}

}  // namespace orvane::media
