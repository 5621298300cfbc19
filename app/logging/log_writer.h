#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class QFile;

namespace orvane::platform {

// One message on its way to the log: the formatted line and what the
// previous handler gets.
struct LogJob {
    QByteArray line;  // UTF-8, no line end
    int type = 0;
    QByteArray file;
    QByteArray function;
    QByteArray category;  // "default" when the context had none
    int line_number = 0;
    bool has_file = false;
    bool has_function = false;
    bool has_category = false;
    QString message;  // as emitted (secrets masked), not simplified
    QtMessageHandler previous_handler = nullptr;
    std::shared_ptr<std::promise<void>> completion;  // fatal messages only
};

// The single thread that performs every write to the log file, fed first in,
// first out, without bound.
class LogWriter {
public:
    // A job gets the log file, or null when it runs outside the writer thread
    // (after the writer stopped), where it must not touch the file.
    using Job = std::function<void(QFile* file)>;

    explicit LogWriter(QFile* file);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void post(Job job);
    // Every queued job runs, then the file is closed and the thread ends.
    // A second call returns at once.
    void stop();
    // Returns once every job posted before it has run.
    void drain();
    bool on_writer_thread() const;

    // How many writer threads this process has started.
    static int threads_started();

private:
    void run();

    QFile* file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stop_ = false;
    bool accepting_ = true;
    std::thread::id thread_id_;
    std::thread thread_;
};

// Runs on the writer thread (file set) or, after the writer stopped, on the
// emitting thread (file null: the line goes to stderr).
void write_log_line(const LogJob& job, QFile* file);

// Rotates at 5 MiB: ".3" goes, ".2" becomes ".3", ".1" becomes ".2", the file
// becomes ".1" and an empty file opens in its place.
void rotate_log_if_needed(QFile& file);

// Opens `file` (its file name set) for appending, creating it 0600.
bool open_private_log(QFile& file);

constexpr qint64 kLogRotateBytes = 5 * 1024 * 1024;

}  // namespace orvane::platform
