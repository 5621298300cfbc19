#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane::test {

// Path of a program built into the bin folder (deliverables) or the tests folder.
QString bin_path(const QString& name);
QString test_bin_path(const QString& name);
QString source_path(const QString& relative);

// A real child process whose standard output is read line by line. A child
// that runs xvfb-run (directly or through "sh -c exec") leads a process
// group of its own, and ending it ends the whole group: no Xvfb or client
// outlives a failed test.
class ChildProcess {
public:
    enum class Start {
        Plain,
        // As an interactive shell starts a foreground job: the leader of a
        // process group of its own, with SIGINT, SIGQUIT, SIGHUP and SIGTERM
        // at their defaults and no signal blocked, so that signal_group()
        // reaches it as a terminal's Ctrl-C or hang-up does.
        ForegroundJob,
    };

    explicit ChildProcess(const QString& program, const QStringList& args = {},
                          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                          Start start = Start::Plain);
    ~ChildProcess();

    bool started() const;
    // Next non-blank stdout line (trimmed) within timeout; empty on timeout.
    QString read_line(int timeout_ms = 10000);
    // Reads lines until one starts with prefix; returns it, or "" on timeout.
    QString wait_for_line(const QString& prefix, int timeout_ms = 10000);
    // The same for the first line that starts with any of `prefixes`.
    QString wait_for_line(const QStringList& prefixes, int timeout_ms = 10000);
    void write_line(const QString& line);
    void close_stdin();
    // Waits for exit; returns the exit code, or -1 on timeout / crash.
    int wait_exit(int timeout_ms = 10000);
    bool crashed() const;
    void kill();
    // Sends `signal` to the child's whole process group (a child that leads
    // one: ForegroundJob, or one that runs xvfb-run); false when no process
    // of the group is left.
    bool signal_group(int signal);
    qint64 pid() const;
    // Standard error not yet taken by all_stderr.
    QString all_stderr();
    // For a failed check on the exit: how the child ended ("exit code 1",
    // "ended by signal 11", "still running") and the last lines it wrote:
    // standard output (read or not; a seamed client's log goes there too),
    // then standard error. Nothing is taken from read_line or all_stderr.
    QString exit_report(int lines = 40);
    // Every thread's stack of the running child, taken with gdb (for a hang's
    // report); says why not when gdb is missing or the child has ended.
    QString thread_stacks();
    QProcess& process() { return *process_; }
    // Every line read so far, in order.
    const QStringList& transcript() const { return transcript_; }

private:
    QString next_line(int timeout_ms);
    void end();

    std::unique_ptr<QProcess> process_;
    QByteArray buffer_;
    QStringList transcript_;
    QByteArray stderr_;  // read by exit_report, not yet by all_stderr
    bool own_group_ = false;
    qint64 pid_ = 0;
};

}  // namespace orvane::test
