#pragma once

#include <QString>
#include <QStringList>

namespace orvane::update {

class RestartEvent;

// The key's value in the pending record as text: empty when the file cannot
// be read, is not a JSON object, lacks the key or holds no string there.
QString read_pending_value(const QString& pending_path, const QString& key);

// Starts a program detached with an argument list in a working folder and
// logs "<label> start=ok|failed pid=<pid>". The pid goes to *pid when asked.
bool launch_process(const QString& program, const QString& working_folder, qint64* pid, const QString& label,
                    const QStringList& arguments);

// Starts the report publisher of the install folder on the diagnostics
// folder beside the update log, when that folder exists.
void resume_reports(const QString& install_folder);

// "<temp>/orvane-update-<uid>": the parent of every unpack folder of this
// user, made and checked as a private folder; empty when it is refused.
QString unpack_parent_folder();

// What the update run works with, owned by the update mode.
struct UpdateRunInput {
    QString pending_path;
    QString install_folder;
    QString client_file_name;
    qint64 old_pid = 0;
    RestartEvent* client_ready = nullptr;
};

// The road from the old client's end to the new client's first frame: waits
// for the old client, unpacks and checks the package, settles leftovers,
// replaces the program files under the journal, starts the new client,
// watches it and commits. Any failure after the old client has gone rolls
// back and restarts the old client where it can. Returns 0 on success, 1 on
// failure with the reason in *failure.
int run_update(const UpdateRunInput& input, QString* failure);

}  // namespace orvane::update
