#pragma once

#include "tests/support/child_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvane::test {

class StandIn;

// The test build of the client with the stand-in's origins, as scripts/run
// starts it, with the given test seams and its stderr merged into stdout;
// `arguments` go to the client, `extra` variables over its environment;
// `program` runs a copy of the test build from another folder.
std::unique_ptr<ChildProcess> start_seamed_client(const StandIn& standin,
                                                  const QString& seams = QStringLiteral("trace,control"),
                                                  const QStringList& arguments = {},
                                                  const QProcessEnvironment& extra = {},
                                                  const QString& program = {});

// Sends a seam command and returns the first line that starts with `reply`.
QString ask(ChildProcess& client, const QString& command, const QString& reply);

// Sends `command` again until its reply (the first line that starts with
// `reply`) satisfies `done`, the client stops answering or `timeout_ms`
// passes; the last reply.
QString ask_until(ChildProcess& client, const QString& command, const QString& reply,
                  const std::function<bool(const QString&)>& done, int timeout_ms = 30000);

// Lines up to and including the one starting with `last` (all of them when
// the client ends first).
QStringList lines_until(ChildProcess& client, const QString& last);

}  // namespace orvane::test
