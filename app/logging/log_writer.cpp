/*
 * Moves log writing onto one background thread and rotates the log file by size. post() queues a
 * job under the mutex, and run() takes jobs out in order and runs them with the mutex released.
 * stop() lets the queue empty before the thread closes the file; from then on post() runs a job at
 * once on the caller's thread with a null file. write_log_line() falls back to stderr when there
 * is no open file.
 */
#include "app/logging/log_writer.h"

#include "app/platform/private_files.h"

#include <QFile>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

std::atomic<int> g_threads_started{0};

void write_stderr(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString generation(const QString& path, int n)
{
    return QStringLiteral("%1.%2").arg(path).arg(n);
}

}  // namespace

LogWriter::LogWriter(QFile* file) : file_(file)
{
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        started.set_value(std::this_thread::get_id());
        run();
    });
    // Waiting here sets thread_id_ before the constructor returns, so no posted job can ask
    // on_writer_thread() before the id is known.
    thread_id_ = id.get();
    ++g_threads_started;
}

LogWriter::~LogWriter()
{
    stop();
}

int LogWriter::threads_started()
{
    return g_threads_started.load();
}

bool LogWriter::on_writer_thread() const
{
    return std::this_thread::get_id() == thread_id_;
}

void LogWriter::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (accepting_) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    // The writer has ended (shut-down): nothing may wait for it any more.
    job(nullptr);
}

void LogWriter::drain()
{
    if (on_writer_thread())
        return;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([done](QFile*) { done->set_value(); });
    future.wait();
}

void LogWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (!thread_.joinable())
        return;
    if (on_writer_thread()) {
        thread_.detach();  // stopped from one of its own jobs: it ends by itself
        return;
    }
    thread_.join();
}

void LogWriter::run()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            // An empty queue here means stop_ is set. Clearing accepting_ under the lock that
            // post() takes leaves no gap: a job is either queued before this point and run here,
            // or run by its poster.
            accepting_ = false;
            lock.unlock();
            if (file_)
                file_->close();
            return;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job(file_);
    }
}

void rotate_log_if_needed(QFile& file)
{
    // The size is checked before the write, so a file of 5242879 bytes still takes a whole line
    // and passes the limit; the next line rotates it.
    if (!file.isOpen() || file.size() < kLogRotateBytes)
        return;
    const QString path = file.fileName();
    file.close();
    // Oldest first, since QFile::rename() does not overwrite: .2 moves to .3, then .1 to .2, which
    // frees .1 for the current file.
    for (int n = 2; n >= 1; --n) {
        QFile::remove(generation(path, n + 1));
        QFile::rename(generation(path, n), generation(path, n + 1));
    }
    QFile::remove(generation(path, 1));
    QFile::rename(path, generation(path, 1));
    open_private_log(file);
}

bool open_private_log(QFile& file)
{
    // Made 0600 before Qt opens it: a log line can quote what the user typed.
    const int fd = open_private_file(file.fileName(), O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return false;
    ::close(fd);
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
}

void write_log_line(const LogJob& job, QFile* file)
{
    bool written = false;
    if (file && file->isOpen()) {
        rotate_log_if_needed(*file);
        if (file->isOpen()) {
            file->write(job.line);
            file->write("\r\n", 2);
            file->flush();
            written = true;
        }
    }
    // No log file, or its reopen after a rotation failed: stderr from now on.
    if (!written)
        write_stderr(job.line);

    if (job.previous_handler) {
        // Rebuilds the context from the job's own copies, because the emitter's pointers may be
        // gone by now; the has_ flags turn a missing name back into null.
        const QMessageLogContext context(job.has_file ? job.file.constData() : nullptr, job.line_number,
                                         job.has_function ? job.function.constData() : nullptr,
                                         job.has_category ? job.category.constData() : nullptr);
        job.previous_handler(static_cast<QtMsgType>(job.type), context, job.message);
    }
    // Comes last, so that a waiting fatal message goes on only after the line and the previous
    // handler are done.
    if (job.completion)
        job.completion->set_value();
}

}  // namespace orvane::platform
