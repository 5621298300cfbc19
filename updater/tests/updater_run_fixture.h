#pragma once

#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane::test {

// One update of a small install folder under a scratch root, run by the test
// build of the updater program (tests/seamed/fennrow): the old client and the
// clients the updater starts are fake_update_client processes ("quillmoor" in
// the install folder is a script naming the role), the report publisher
// "dorvish" a script that writes down its arguments.
//
//   <root>/app                 install folder
//   <root>/data/update/2.0.5   pending.json and the package
//   <root>/data/logs           update.log, diagnostics/
//   <root>/tmp                 the temporary folder the updater unpacks in
struct UpdaterRunFixture {
    explicit UpdaterRunFixture(const QString& root);

    FileTree old_tree() const;
    FileTree new_tree() const;
    bool write_pending(const QJsonObject& record) const;

    QString root;
    QString install;
    QString update_folder;
    QString pending;
    QString archive;
    QString logs;
    QString temp;
    QString fake_log;
    QString publisher_args;
    QString trace;
    bool ready = false;
};

// One run of the updater in update mode, started by the fake old client.
class UpdaterRun {
public:
    // `arguments` follow the program path; "{pid}" and "{event}" become the
    // old client's pid and restart event. `env` goes over the test's own.
    UpdaterRun(const UpdaterRunFixture& fixture, const QStringList& arguments,
               const QProcessEnvironment& env = QProcessEnvironment());
    ~UpdaterRun();

    bool started() const { return pid_ > 0; }
    qint64 pid() const { return pid_; }
    QString restart_event() const { return event_; }
    // Waits for the updater to end, closing its failure box (by a key press
    // through the X server) when one comes up. Returns its exit code, -1
    // when it ended without one (killed), -2 on time-out.
    int wait(int timeout_ms = 120000);
    // The launcher's output lines (after "fennrow pid=").
    QStringList launcher_lines();
    // The failure box's screen shot, when one was closed.
    const QImage* box_picture() const { return box_picture_.get(); }

private:
    bool close_failure_box();

    const UpdaterRunFixture& fixture_;
    std::unique_ptr<ChildProcess> launcher_;
    qint64 pid_ = 0;
    quint64 start_time_ = 0;
    QString event_;
    std::unique_ptr<QImage> box_picture_;
};

// The standard update-mode arguments for the fixture.
QStringList update_arguments(const UpdaterRunFixture& fixture);

// The lines of update.log without their time stamps; every line must match
// the log's line format (a line that does not is returned as "BAD: <line>").
QStringList log_messages(const UpdaterRunFixture& fixture);

// The clients the updater started, in order, as fake_update_client wrote
// them down: {"role", "pid", "cwd", "args"}.
QList<QJsonObject> started_clients(const UpdaterRunFixture& fixture);
void kill_started_clients(const UpdaterRunFixture& fixture);

// Runs the updater's recovery mode; its exit code.
int run_recovery(const UpdaterRunFixture& fixture);

// ".old-" backups and journals left anywhere under the folder.
QStringList leftovers(const QString& folder);

}  // namespace orvane::test
