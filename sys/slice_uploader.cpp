/*
 * Runs GL upload jobs one after another on a thread of their own, in a context that shares objects
 * with the caller's. create() builds surface and context on the application thread, hands the
 * context over and starts the thread; post() queues jobs under mutex_, and run() takes them from
 * the front. The destructor sets stopping_ and joins, so nobody may post once destruction has
 * begun.
 */
#include "sys/slice_uploader.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>


namespace orvane::sys {

std::unique_ptr<SliceUploader> SliceUploader::create(QOpenGLContext* share)
{
    if (!share || !QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return nullptr;
    std::unique_ptr<SliceUploader> uploader(new SliceUploader);
    uploader->surface_ = new QOffscreenSurface;
    uploader->surface_->setFormat(share->format());
    uploader->surface_->create();
    uploader->context_ = new QOpenGLContext;
    uploader->context_->setFormat(share->format());
    uploader->context_->setShareContext(share);
    if (!uploader->surface_->isValid() || !uploader->context_->create() || !uploader->context_->shareContext()) {
        // run() normally deletes the context but never starts on this path, so it is freed here;
        // the destructor still takes care of the surface.
        delete uploader->context_;
        uploader->context_ = nullptr;
        return nullptr;
    }
    // A context can be made current only on the thread it belongs to, so this has to come before
    // start().
    uploader->context_->moveToThread(uploader.get());
    uploader->setObjectName(QStringLiteral("video slice upload"));
    uploader->start();
    return uploader;
}

SliceUploader::~SliceUploader()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    wait();
    // run() deleted the context on its own thread; the surface belongs to
    // the application thread.
    if (surface_) {
        if (QThread::currentThread() == surface_->thread())
            delete surface_;
        else
            surface_->deleteLater();
    }
}

void SliceUploader::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SliceUploader::run()
{
    // The thread keeps the ordinary policy: as a batch thread a loaded
    // machine left it so far behind that the decoding thread waited for its
    // slices.
    const bool current = context_->makeCurrent(surface_);
    QOpenGLExtraFunctions* f = current ? context_->extraFunctions() : nullptr;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Testing the queue instead of stopping_ lets the remaining jobs run before the thread
            // ends.
            if (jobs_.empty())
                break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Called outside the lock, so post() does not wait for an upload. f is null when the
        // context could not be made current.
        job(f);
    }
    if (current)
        context_->doneCurrent();
    delete context_;
    context_ = nullptr;
}

}  // namespace orvane::sys
