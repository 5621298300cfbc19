#pragma once

#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLExtraFunctions;

namespace orvane::sys {

// The copy engine of an emulated video device: a thread with its own GL
// context, sharing with the device's, that runs upload jobs in order while
// the device's thread goes on decoding. Jobs see their context current.
class SliceUploader : public QThread {
public:
    using Job = std::function<void(QOpenGLExtraFunctions*)>;

    // Made on the application thread, like every offscreen surface; null
    // when no sharing context can be made.
    static std::unique_ptr<SliceUploader> create(QOpenGLContext* share);
    // Runs the jobs already posted, then stops the thread.
    ~SliceUploader() override;

    void post(Job job);

private:
    SliceUploader() = default;
    void run() override;

    QOpenGLContext* context_ = nullptr;
    QOffscreenSurface* surface_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
};

}  // namespace orvane::sys
