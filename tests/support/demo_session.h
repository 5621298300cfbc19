#pragma once

#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// Saves the demo account's session ("10001", token "demo-token") in this
// process's settings and has `standin` accept its token, so a client started
// next opens the main window signed in.
void save_demo_session(StandIn& standin);

// Variables over a client's environment that keep its media on loopback
// ICE candidates, as scripts/run does for the demo's media node.
QProcessEnvironment loopback_media();

// A signed-in client on the stand-in's demo, in folders of its own: the
// demo session saved and the test build started with `seams`, `extra` over
// its environment and `arguments`; `standin_arguments` start the stand-in
// (add "--demo-update" for a newer release). `client` stays null when the
// stand-in did not start: check `standin.started()` first.
struct SignedInDemo {
    explicit SignedInDemo(const QString& seams = QStringLiteral("trace,control"),
                          const QProcessEnvironment& extra = {}, const QStringList& arguments = {},
                          const QStringList& standin_arguments = {QStringLiteral("--demo")});

    IsolatedEnvironment env;
    StandIn standin;
    std::unique_ptr<ChildProcess> client;
};

// Reads a started client's lines to its first event-loop turn and succeeds
// when the main window's shell was ready by then; the lines otherwise.
::testing::AssertionResult shell_ready(ChildProcess& client);

}  // namespace orvane::test
