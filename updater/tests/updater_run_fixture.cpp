/*
 * Lays out an old install folder, an update package and its pending record on disk, runs the
 * updater on them through a launcher process, and reads back what the run left behind. The
 * fixture's constructor does all the disk work, so a test has to see `ready` true before it starts
 * an UpdaterRun. A run keeps a reference to its fixture, which must outlive it, and knows the
 * updater by pid and start time together. The free functions read the files anew at each call;
 * wait() relies on that when it polls the log for the failure message.
 */
#include "updater/tests/updater_run_fixture.h"

#include "sys/exit_status.h"
#include "tests/support/vkpk_writer.h"
#include "tests/support/wait.h"
#include "tests/support/wine_harness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::test {

namespace {

// `exec` makes the fake client take over the shell's process, so the pid the script was started
// with is the client's own pid.
QByteArray client_script(const QString& role)
{
    return "#!/bin/sh\nexec '" + test_bin_path(QStringLiteral("fake_update_client")).toUtf8() + "' client "
        + role.toUtf8() + " \"$@\"\n";
}

TreeFile file(const QByteArray& content, uint mode) { return TreeFile{content, mode, false}; }

// The literal is split because a hex escape takes in every hex digit after it, and the E of ELF
// would count as one.
const QByteArray kNewCore("\x7f" "ELF new core library");
const QByteArray kAdded("新版本加入的文件\n");

}  // namespace

UpdaterRunFixture::UpdaterRunFixture(const QString& root_folder)
    : root(root_folder),
      install(root_folder + QStringLiteral("/app")),
      update_folder(root_folder + QStringLiteral("/data/update")),
      pending(root_folder + QStringLiteral("/data/update/2.0.5/pending.json")),
      archive(root_folder + QStringLiteral("/data/update/2.0.5/quillmoor-2.0.5.vkpk")),
      logs(root_folder + QStringLiteral("/data/logs")),
      temp(root_folder + QStringLiteral("/tmp")),
      fake_log(root_folder + QStringLiteral("/clients.jsonl")),
      publisher_args(root_folder + QStringLiteral("/publisher-args.txt")),
      trace(root_folder + QStringLiteral("/trace.txt"))
{
    // The package replaces two files, adds one and removes two. never-there.txt is not in
    // old_tree(), so the updater also meets a removal with nothing to remove.
    VkpkWriter package;
    package.manifest()[QStringLiteral("version")] = QStringLiteral("2.0.5");
    package.add_file(QStringLiteral("quillmoor"), client_script(QStringLiteral("new")))
        .add_file(QStringLiteral("lib/libcore.so"), kNewCore)
        .add_file(QStringLiteral("extras/added.txt"), kAdded)
        .remove(QStringLiteral("remove-me.txt"))
        .remove(QStringLiteral("never-there.txt"));
    // The order matters: the folder of `pending` also holds the archive, so it must exist before
    // both are written. The first step that fails stops the chain and leaves `ready` false.
    ready = write_tree(install, old_tree()) && QDir().mkpath(QFileInfo(pending).absolutePath())
        && package.save(archive) && QDir().mkpath(logs + QStringLiteral("/diagnostics")) && QDir().mkpath(temp)
        && write_pending(QJsonObject{{"version", "2.0.5"},
                                     {"archive", archive},
                                     {"sha256", VkpkWriter::sha256(package.bytes())},
                                     {"size", double(package.bytes().size())}});
}

FileTree UpdaterRunFixture::old_tree() const
{
    FileTree tree;
    tree.insert(QStringLiteral("quillmoor"), file(client_script(QStringLiteral("old")), 0755));
    // Writes one argument per line. Each start of the script overwrites the file, so it shows the
    // latest call only.
    tree.insert(QStringLiteral("dorvish"),
                file("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + publisher_args.toUtf8() + "'\n", 0755));
    tree.insert(QStringLiteral("lib/libcore.so"), file("\x7f" "ELF old core library", 0644));
    tree.insert(QStringLiteral("remove-me.txt"), file("only the old version has this", 0644));
    // The package does not mention this file, and its mode differs from the others, so a changed
    // mode shows up as well as changed content.
    tree.insert(QStringLiteral("keep.txt"), file("kept as it is", 0600));
    return tree;
}

FileTree UpdaterRunFixture::new_tree() const
{
    // Starts from the old tree, so replaced files are expected to keep their old modes and files
    // the package does not name stay as they were. Keep the edits below in step with the package
    // built in the constructor.
    FileTree tree = old_tree();
    tree[QStringLiteral("quillmoor")].content = client_script(QStringLiteral("new"));
    tree[QStringLiteral("lib/libcore.so")].content = kNewCore;
    // An added file has no old mode to keep, so the umask counts: with umask 027, 0644 becomes
    // 0640.
    tree.insert(QStringLiteral("extras/added.txt"), file(kAdded, 0644 & ~current_umask()));
    tree.remove(QStringLiteral("remove-me.txt"));
    return tree;
}

bool UpdaterRunFixture::write_pending(const QJsonObject& record) const
{
    QFile out(pending);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && out.write(QJsonDocument(record).toJson(QJsonDocument::Compact)) > 0;
}

QStringList update_arguments(const UpdaterRunFixture& fixture)
{
    return {QStringLiteral("--pending"), fixture.pending,        QStringLiteral("--install"), fixture.install,
            QStringLiteral("--pid"),     QStringLiteral("{pid}"), QStringLiteral("--ready-event"),
            QStringLiteral("{event}")};
}

UpdaterRun::UpdaterRun(const UpdaterRunFixture& fixture, const QStringList& arguments, const QProcessEnvironment& env)
    : fixture_(fixture)
{
    // Later inserts replace earlier values of the same name, so the order is system, fixture,
    // caller.
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(QStringLiteral("ORVANE_FAKE_LOG"), fixture.fake_log);
    all.insert(QStringLiteral("ORVANE_FAKE_OUTPUT"), fixture.root + QStringLiteral("/fennrow-output.txt"));
    all.insert(QStringLiteral("ORVANE_FAKE_LIFE_MS"), QStringLiteral("60000"));
    all.insert(QStringLiteral("TMPDIR"), fixture.temp);
    all.insert(QStringLiteral("ORVANE_UPDATER_TRACE"), fixture.trace);
    all.insert(QStringLiteral("ORVANE_UPDATER_WAITS"), QStringLiteral("old=20000,pause=0,watch=1000,frame=20000"));
    all.insert(env);
    launcher_ = std::make_unique<ChildProcess>(test_bin_path(QStringLiteral("fake_update_client")),
                                               QStringList{QStringLiteral("launch"), test_bin_path(QStringLiteral("seamed/fennrow"))}
                                                   + arguments,
                                               all);
    const QString line = launcher_->wait_for_line(QStringLiteral("fennrow pid= "), 30000);
    const QStringList parts = line.split(QLatin1Char(' '));
    // Split at single spaces, the line has the pid as word 2, the start time as word 4 and the
    // event as word 6, counting from 0. With any other number of words pid_ stays 0 and started()
    // is false.
    if (parts.size() == 7) {
        pid_ = parts[2].toLongLong();
        start_time_ = parts[4].toULongLong();
        event_ = parts[6];
    }
}

UpdaterRun::~UpdaterRun()
{
    // A pid can be reused once its process is gone, so the start time must match before the kill.
    // After a wait() that got an exit code pid_ is 0 and nothing is killed; after a time-out the
    // updater is ended here.
    if (pid_ > 0 && sys::process_start_time(pid_t(pid_)) == start_time_)
        ::kill(pid_t(pid_), SIGKILL);
}

QStringList UpdaterRun::launcher_lines()
{
    QStringList lines;
    // Stops at the first empty string it reads.
    for (QString line = launcher_->read_line(100); !line.isEmpty(); line = launcher_->read_line(100))
        lines << line;
    return lines;
}

bool UpdaterRun::close_failure_box()
{
    QString window;
    const bool found = wait_until(
        [&] {
            QProcess search;
            // The anchors make xdotool match the whole window title. It prints one window id per
            // line, and the first is taken.
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^更新未完成$")});
            search.waitForFinished(10000);
            window = QString::fromUtf8(search.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), 0, 0);
            return !window.isEmpty();
        },
        30000);
    if (!found)
        return false;
    // Painted before it is pictured.
    QThread::msleep(300);
    box_picture_ = std::make_unique<QImage>(screenshot());
    QProcess key;
    // Focus and key press go in one xdotool call: --sync holds the key back until the window has
    // the focus, since the key goes to whichever window is focused.
    key.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                                          QStringLiteral("key"), QStringLiteral("Return")});
    return key.waitForFinished(10000) && key.exitCode() == 0;
}

int UpdaterRun::wait(int timeout_ms)
{
    // Also the answer when the updater never started, or when an earlier call already took the
    // exit code.
    if (pid_ <= 0)
        return -2;
    // A pidfd works for a process that is not a child of this one, and polls readable once the
    // process ends.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid_), 0));
    bool box_closed = false;
    const bool ended = wait_until(
        [&] {
            // With no descriptor to poll, the process is taken as ended, and take_exit_status()
            // below decides the result.
            if (fd < 0)
                return true;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)
                return true;
            if (!box_closed && log_messages(fixture_).join(QLatin1Char('\n')).contains(QStringLiteral("更新未完成，显示失败原因："))) {
                // Set before the attempt, so the box is looked for once per wait() even if closing
                // it fails; the log line stays there and would match at every poll.
                box_closed = true;
                close_failure_box();
            }
            return false;
        },
        timeout_ms);
    if (fd >= 0)
        ::close(fd);
    if (!ended)
        return -2;
    int code = -1;
    if (!sys::take_exit_status(pid_t(pid_), start_time_, &code))
        return -1;
    pid_ = 0;
    return code;
}

QStringList log_messages(const UpdaterRunFixture& fixture)
{
    // Static, so the pattern is built once although wait() comes here at every poll.
    static const QRegularExpression line_format(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[updater\\] (.*)$"));
    QFile file(fixture.logs + QStringLiteral("/update.log"));
    QStringList messages;
    // A log not yet written gives an empty list, the same as an empty log.
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line_format.match(line);
        messages << (match.hasMatch() ? match.captured(1) : QStringLiteral("BAD: ") + line);
    }
    return messages;
}

QList<QJsonObject> started_clients(const UpdaterRunFixture& fixture)
{
    QList<QJsonObject> clients;
    QFile file(fixture.fake_log);
    if (!file.open(QIODevice::ReadOnly))
        return clients;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Splitting leaves an empty piece after the last newline, which is not a client.
        if (!line.isEmpty())
            clients << QJsonDocument::fromJson(line).object();
    }
    return clients;
}

void kill_started_clients(const UpdaterRunFixture& fixture)
{
    for (const QJsonObject& client : started_clients(fixture))
        ::kill(pid_t(client.value(QStringLiteral("pid")).toDouble()), SIGKILL);
}

int run_recovery(const UpdaterRunFixture& fixture)
{
    // Started directly, without the launcher, from bin_path() and not the seamed build that
    // UpdaterRun uses, and with none of the variables set there.
    ChildProcess recovery(bin_path(QStringLiteral("fennrow")),
                          {QStringLiteral("--recover-only"), fixture.update_folder, QStringLiteral("--install"),
                           fixture.install});
    return recovery.wait_exit(60000);
}

QStringList leftovers(const QString& folder)
{
    // The first form may follow any name, as in libcore.so.old-12; the second must be the whole
    // name: applied.json, or applied- with 64 lowercase hex digits before .json.
    static const QRegularExpression name(QStringLiteral("(\\.old-\\d+|^applied(-[0-9a-f]{64})?\\.json)$"));
    QStringList found;
    // Without the Hidden filter the iterator would pass over names that begin with a dot.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (name.match(it.fileName()).hasMatch())
            found << it.filePath();
    }
    return found;
}

}  // namespace orvane::test
