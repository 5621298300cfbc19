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

// What the seam's "read" shows of a widget ("<name> <n>"): its text after
// " text= ", or the whole reply in angle brackets when it has none.
QString text_of(ChildProcess& client, const QString& widget);

// Reads the widget until its text is `expected` or 30 s pass; the last text.
QString text_until(ChildProcess& client, const QString& widget, const QString& expected);

// The index of the navigation rail's entry showing `text`, -1 when none of
// the first ten does.
int rail_entry(ChildProcess& client, const QString& text);

// Clicks the navigation rail's entry showing `text`; false when there is none.
bool open_rail_entry(ChildProcess& client, const QString& text);

// Lines up to and including the one starting with `last` (all of them when
// the client ends first).
QStringList lines_until(ChildProcess& client, const QString& last);

}  // namespace orvane::test
