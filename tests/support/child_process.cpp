/*
 * Runs a program as a child process and lets a test talk to it line by line through its standard
 * input and output. Output gathers in one buffer, lines are cut from it in order, and those handed
 * out are also kept in a transcript that failure messages quote. Standard error is collected
 * apart, when a caller asks for it. A child run through xvfb-run or as a foreground job leads its
 * own process group, so that signals can reach its descendants in that group too.
 */
#include "tests/support/child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace orvane::test {

namespace {
// A variable set to an empty string counts as unset; otherwise the callers' "/" + name would point
// at the root folder.
QString env_dir(const char* name, const QString& fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}
// Starts its child as the leader of a new process group; as a foreground
// job, with the signals a terminal sends at their defaults (ignored ones
// would stay ignored across exec) and none blocked.
class GroupLeaderProcess : public QProcess {
public:
    explicit GroupLeaderProcess(bool foreground_job) : foreground_job_(foreground_job) {}

protected:
    // Runs in the child between fork and exec, so only async-signal-safe calls belong here. The
    // new group's id equals the child's pid, which is what lets the parent signal the group
    // through the negated pid.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        if (!foreground_job_)
            return;
        for (const int number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
            ::signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }

private:
    const bool foreground_job_;
};

// The arguments are searched too, so a wrapper such as "env xvfb-run client" is recognised;
// folders in front of the name do not matter.
bool runs_xvfb(const QString& program, const QStringList& args)
{
    if (QFileInfo(program).fileName() == QLatin1String("xvfb-run"))
        return true;
    for (const QString& arg : args)
        if (QFileInfo(arg).fileName() == QLatin1String("xvfb-run"))
            return true;
    return false;
}

}  // namespace

QString bin_path(const QString& name)
{
    return env_dir("ORVANE_BIN_DIR", QCoreApplication::applicationDirPath() + "/../bin") + "/" + name;
}

QString test_bin_path(const QString& name)
{
    return env_dir("ORVANE_TEST_BIN_DIR", QCoreApplication::applicationDirPath()) + "/" + name;
}

QString source_path(const QString& relative)
{
    return env_dir("ORVANE_SOURCE_DIR", QDir::currentPath()) + "/" + relative;
}

ChildProcess::ChildProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                           Start start)
    : own_group_(start == Start::ForegroundJob || runs_xvfb(program, args))
{
    process_ = own_group_ ? std::make_unique<GroupLeaderProcess>(start == Start::ForegroundJob)
                          : std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setProgram(program);
    process_->setArguments(args);
    process_->start();
    process_->waitForStarted(10000);
    // Kept because processId() returns 0 once the child has ended, while its group may still need
    // a signal. After a failed start it is 0, which the pid_ > 0 checks refuse: kill() on group 0
    // would hit the test's own group.
    pid_ = process_->processId();
}

ChildProcess::~ChildProcess()
{
    end();
}

void ChildProcess::end()
{
    // The group outlives its leader when xvfb-run itself is gone first.
    if (own_group_ && pid_ > 0)
        ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    // A child without its own group has had no signal yet and is killed here; for both kinds the
    // wait reaps the process.
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool ChildProcess::started() const { return process_->state() != QProcess::NotRunning || process_->exitCode() >= 0; }

QString ChildProcess::read_line(int timeout_ms)
{
    QString line = next_line(timeout_ms);
    if (!line.isEmpty())
        transcript_ << line;
    return line;
}

// Returns an empty string only when time ran out or the child ended with nothing left. The buffer
// is looked at before the deadline, so a complete line already there is returned even with a
// timeout of 0.
QString ChildProcess::next_line(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        const int nl = buffer_.indexOf('\n');
        if (nl >= 0) {
            const QByteArray line = buffer_.left(nl);
            buffer_.remove(0, nl + 1);
            // ORVANE_TEST_ECHO=1 shows every line a test reads, as it reads it.
            static const bool echo = qEnvironmentVariableIntValue("ORVANE_TEST_ECHO") == 1;
            if (echo)
                fprintf(stderr, "[child %lld] %s\n", pid_, line.constData());
            // A blank line is skipped: callers take an empty line as "nothing
            // came in time", and a child may print one between its lines.
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.isEmpty())
                continue;
            return text;
        }
        buffer_ += process_->readAllStandardOutput();
        if (buffer_.contains('\n'))
            continue;
        if (deadline.hasExpired())
            return {};
        // The child may have written between the read above and its exit, so the pipe is drained
        // once more. A last line without a newline is then handed out as it is.
        if (process_->state() == QProcess::NotRunning) {
            buffer_ += process_->readAllStandardOutput();
            if (!buffer_.contains('\n')) {
                const QByteArray rest = buffer_;
                buffer_.clear();
                return QString::fromUtf8(rest).trimmed();
            }
            continue;
        }
        // Sleeps in slices of 1 to 100 ms, so the child's end and the deadline are checked again
        // soon: with 250 ms left it waits up to 100, with 40 left up to 40.
        process_->waitForReadyRead(static_cast<int>(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 100))));
    }
}

QString ChildProcess::wait_for_line(const QString& prefix, int timeout_ms)
{
    return wait_for_line(QStringList{prefix}, timeout_ms);
}

// Lines that do not match are consumed, so a later wait cannot find them: wait for lines in the
// order the child prints them.
QString ChildProcess::wait_for_line(const QStringList& prefixes, int timeout_ms)
{
    const QString prefix = prefixes.join(QStringLiteral("\" or \""));
    // The lines passed over, shown when the wait fails: what the child did instead.
    const int first = int(transcript_.size());
    auto missed = [&](const char* why) {
        const QStringList passed = transcript_.mid(first);
        const QStringList shown = passed.mid(qMax(0, int(passed.size()) - 150));
        fprintf(stderr, "[child-process] no line starting with \"%s\" (%s after %d ms); the last %d of %d lines read:\n",
                qPrintable(prefix), why, timeout_ms, int(shown.size()), int(passed.size()));
        for (const QString& line : shown)
            fprintf(stderr, "    %s\n", qPrintable(line));
        fflush(stderr);
        return QString();
    };
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        const QString line = read_line(static_cast<int>(deadline.remainingTime()));
        for (const QString& wanted : prefixes)
            if (line.startsWith(wanted))
                return line;
        // An empty line alone may just mean the time is up; once the child has ended and no
        // complete line is buffered, waiting longer is pointless.
        if (line.isEmpty() && process_->state() == QProcess::NotRunning && !buffer_.contains('\n'))
            return missed("the child ended");
    }
    return missed("timed out");
}

void ChildProcess::write_line(const QString& line)
{
    process_->write(line.toUtf8() + "\n");
    process_->waitForBytesWritten(5000);
}

void ChildProcess::close_stdin() { process_->closeWriteChannel(); }

int ChildProcess::wait_exit(int timeout_ms)
{
    // waitForFinished() also returns false for a child that had already ended, hence the state
    // check; -1 stands for both a timeout and a crash.
    if (!process_->waitForFinished(timeout_ms) && process_->state() != QProcess::NotRunning)
        return -1;
    if (process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

bool ChildProcess::crashed() const { return process_->exitStatus() == QProcess::CrashExit; }

void ChildProcess::kill()
{
    end();
}

bool ChildProcess::signal_group(int signal)
{
    return own_group_ && pid_ > 0 && ::kill(-static_cast<pid_t>(pid_), signal) == 0;
}

qint64 ChildProcess::pid() const { return process_->processId(); }

QString ChildProcess::all_stderr()
{
    // Hands the text over and forgets it, so a later exit_report() no longer shows it.
    const QByteArray all = stderr_ + process_->readAllStandardError();
    stderr_.clear();
    return QString::fromUtf8(all);
}

QString ChildProcess::thread_stacks()
{
    if (process_->state() == QProcess::NotRunning)
        return QStringLiteral("(no stacks: the program has ended)");
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return QStringLiteral("(no stacks: gdb is not installed)");
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    debugger.start(gdb, {"-p", QString::number(process_->processId()), "-batch", "-nx", "-ex",
                         "thread apply all bt"});
    if (!debugger.waitForFinished(120000)) {
        debugger.kill();
        debugger.waitForFinished();
    }
    return QString::fromLocal8Bit(debugger.readAll());
}

QString ChildProcess::exit_report(int lines)
{
    QString how;
    if (process_->state() != QProcess::NotRunning)
        how = QStringLiteral("still running");
    else if (process_->exitStatus() == QProcess::CrashExit)
        how = QStringLiteral("ended by signal %1").arg(process_->exitCode());  // Qt keeps the signal there
    else
        how = QStringLiteral("exit code %1").arg(process_->exitCode());
    // Unread output is added to the buffer, not consumed, so read_line() can still return it after
    // a report.
    buffer_ += process_->readAllStandardOutput();
    stderr_ += process_->readAllStandardError();
    QStringList tail = transcript_;
    for (const QByteArray& unread : {buffer_, stderr_})
        for (const QString& line : QString::fromUtf8(unread).split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                tail << line;
    // Standard error comes last whatever the real order, so it is the last to be cut: with 10
    // lines gathered and a limit of 4, the first 6 go.
    tail = tail.mid(qMax(0, int(tail.size()) - lines));
    return QStringLiteral("%1; the last %2 lines it wrote:\n%3").arg(how).arg(tail.size()).arg(tail.join('\n'));
}

}  // namespace orvane::test
