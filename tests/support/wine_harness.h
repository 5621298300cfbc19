#pragma once

// Runs the installer plug-in under wine on the test's X server: the
// plug-in's test harness (commands in, JSON lines out), the makensis-built
// test installer, screenshots through xwd and clicks through xdotool.
//
// Where the kernel runs 32-bit programs the 32-bit plug-in (the deliverable)
// runs under 32-bit wine; where it does not, the 64-bit build of the same
// sources with its 64-bit harness and stand-in programs runs under 64-bit
// wine, in a prefix of its own.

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

// The wine that runs the plug-in's Windows programs on this machine, chosen
// once: 32 when the 32-bit loader runs, else 64 when the 64-bit one does,
// else 0.
struct WineBuild {
    int bits = 0;
    QString loader;  // the wine loader that starts a Windows program
    QString why;     // why this one (or why none) was chosen
};
const WineBuild& wine_build();
// Says once per test program which build runs under which wine, and why.
void announce_wine_build();

// Environment of every wine process: the prefix of the chosen build, quiet,
// and the test's own display.
QProcessEnvironment wine_environment();
// The loader of the chosen build ("wine" when none runs).
QString wine_program();
// A Windows program or DLL of the chosen build's test folder: the 32-bit
// ones beside the tests, the 64-bit ones in their win64 folder.
QString windows_test_path(const QString& name);
// The plug-in DLL the harness loads: the deliverable, or its 64-bit build.
QString plugin_dll_path();
// "Z:\..." path of a Unix path, as wine sees it.
QString windows_path(const QString& unix_path);
// Ends every wine process of the prefix and waits for its server to go.
void stop_wine();
// Why this machine can run neither build under wine, or empty when it can
// run one.
QString wine_unavailable_reason();
// Why the 32-bit programs (the makensis-built test installer) cannot run
// here, or empty when they can.
QString wine32_unavailable_reason();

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
