#pragma once

// Runs the 32-bit installer plug-in under wine on the test's X server: the
// plug-in's test harness (commands in, JSON lines out), the makensis-built
// test installer, screenshots through xwd and clicks through xdotool.

#include "tests/support/child_process.h"
#include "tests/support/x_screen.h"

#include <QImage>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

namespace orvane::test {

// Environment of every wine process: the build folder's prefix, 32-bit,
// quiet, and the test's own display.
QProcessEnvironment wine_environment();
// "Z:\..." path of a Unix path, as wine sees it.
QString windows_path(const QString& unix_path);
// Ends every wine process of the prefix and waits for its server to go.
void stop_wine();
// Why this machine cannot run the 32-bit plug-in under wine at all (its
// kernel runs no 32-bit programs), or empty when it can. Checked once.
QString wine_unavailable_reason();

// Saves an image as a test artefact (PNG) and returns its path.
QString save_artifact(const QImage& image, const QString& name);

class WineHarness {
public:
    WineHarness();
    ~WineHarness();

    // False also when wine_unavailable_reason() says why nothing was started.
    bool ready() const { return ready_; }
    // Sends one command (fields joined with tabs) and waits for its answer.
    QJsonObject command(const QStringList& fields, int timeout_ms = 20000);
    // Sends a command whose answer comes later; returns its sequence number.
    int send(const QStringList& fields);
    QJsonObject answer(int seq, int timeout_ms = 20000);
    // Calls an export on the installer window with a 1024-character stack and
    // returns what the stack holds afterwards, top first.
    QStringList call(const QString& name, const QStringList& args = {});
    // Waits for a window event line ({"event": name, ...}).
    QJsonObject event(const QString& name, int timeout_ms = 20000);
    // Events seen so far.
    QList<QJsonObject> events() const;
    QString stderr_text();

private:
    void pump(int timeout_ms);
    // The first line read so far, or read within the time-out, that is wanted.
    QJsonObject take(const std::function<bool(const QJsonObject&)>& wanted, int timeout_ms);

    std::unique_ptr<ChildProcess> process_;
    std::deque<QJsonObject> lines_;
    QList<QJsonObject> seen_events_;
    int next_seq_ = 1;
    bool ready_ = false;
};

}  // namespace orvane::test
