// The running client quit against the demo at varied moments (the sign-in
// window, the wall while its previews connect and while they stream, a
// control window opening and streaming, right after a route switch), through
// the tray's quit and through the main window's close dialog driven by X
// input: every quit ends with exit code 0 within 5 s, writes "[app] shutdown",
// tears down every peer connection it built before its realtime workers are
// drained, and nothing of a connection reports after that.
//
// The quits are shared out among the ctest tests that run this file
// (ORVANE_QUIT_SHARD "k/n"), so they run side by side, each on its own
// X server; tests/quit_stress runs the same quits many times over.
#include "app/platform/session_store.h"
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/x_screen.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

using orvane::test::ask;
using orvane::test::ask_until;
using orvane::test::ChildProcess;

enum class Moment { SignIn, PreviewsConnecting, WallStreaming, ControlOpening, ControlStreaming, RouteSwitched };
enum class Route { Tray, CloseDialog };

const char* moment_name(Moment m)
{
    switch (m) {
    case Moment::SignIn: return "sign-in window";
    case Moment::PreviewsConnecting: return "previews connecting";
    case Moment::WallStreaming: return "wall streaming";
    case Moment::ControlOpening: return "control window opening";
    case Moment::ControlStreaming: return "control window streaming";
    case Moment::RouteSwitched: return "route switched";
    }
    return "";
}

struct Quit {
    Moment moment;
    Route route;
    int round;  // varies the wait before the quit
};

// Every quit of the run, in a fixed order: each moment by both routes, in
// four rounds (ORVANE_QUIT_ROUNDS sets another number).
std::vector<Quit> all_quits()
{
    std::vector<Quit> quits;
    const int rounds = qEnvironmentVariableIsSet("ORVANE_QUIT_ROUNDS") ? qEnvironmentVariableIntValue("ORVANE_QUIT_ROUNDS") : 4;
    for (int round = 0; round < rounds; ++round)
        for (Moment m : {Moment::SignIn, Moment::PreviewsConnecting, Moment::WallStreaming, Moment::ControlOpening,
                         Moment::ControlStreaming, Moment::RouteSwitched})
            for (Route r : {Route::Tray, Route::CloseDialog})
                quits.push_back({m, r, round});
    return quits;
}

// This test's share: ORVANE_QUIT_SHARD "k/n" takes every n-th quit from k.
std::vector<Quit> my_quits()
{
    int k = 0;
    int n = 1;
    const QStringList shard = qEnvironmentVariable("ORVANE_QUIT_SHARD").split('/');
    if (shard.size() == 2) {
        k = shard[0].toInt();
        n = qMax(1, shard[1].toInt());
    }
    std::vector<Quit> mine;
    const std::vector<Quit> quits = all_quits();
    for (size_t i = 0; i < quits.size(); ++i)
        if (int(i % n) == k)
            mine.push_back(quits[i]);
    return mine;
}

QRect screen_rect(ChildProcess& client, const QString& what)
{
    const QStringList parts = ask(client, "screen-rect " + what, "[test-trace] screen-rect " + what).split(' ');
    if (parts.size() != 9)
        return {};
    return QRect(parts[5].toInt(), parts[6].toInt(), parts[7].toInt(), parts[8].toInt());
}

// Waits until the widget is shown; its rect on the screen.
QRect shown_rect(ChildProcess& client, const QString& what, int timeout_ms = 30000)
{
    for (QDeadlineTimer deadline(timeout_ms); !deadline.hasExpired(); QThread::msleep(100)) {
        const QRect rect = screen_rect(client, what);
        if (!rect.isEmpty())
            return rect;
    }
    return {};
}

bool click_centre(const QRect& rect)
{
    return !rect.isEmpty() && orvane::test::click_at(rect.center().x(), rect.center().y());
}

// The close cell of the window at `window`: of its title cells, the
// rightmost inside it.
QRect close_cell_of(ChildProcess& client, const QRect& window)
{
    QRect best;
    for (int i = 0; i < 12; ++i) {
        const QRect cell = screen_rect(client, QStringLiteral("windowTitleCell %1").arg(i));
        if (!cell.isEmpty() && window.contains(cell.center()) && (best.isEmpty() || cell.x() > best.x()))
            best = cell;
    }
    return best;
}

int live_tile_frames(const QString& line)
{
    int most = -1;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral(" \\d+:live:(\\d+):")).globalMatch(line);
    while (it.hasNext())
        most = qMax(most, it.next().captured(1).toInt());
    return most;
}

int control_frames(const QString& line)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":(\\d+)$")).match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Opens 101 from the wall until its window is the one control window.
::testing::AssertionResult open_device_101(ChildProcess& client)
{
    QStringList seen;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
        client.write_line("open-device 101");
        client.write_line("control-windows");
        seen << orvane::test::lines_until(client, "[test-trace] control-windows ");
        if (seen.isEmpty() || seen.last().contains("count= 1"))
            break;
    }
    if (!seen.isEmpty() && seen.last().contains("count= 1"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen.join('\n').toStdString();
}

// Brings the client to the moment; false (with the reason) when it did not get there.
::testing::AssertionResult reach(ChildProcess& client, const Quit& quit)
{
    if (quit.moment == Moment::SignIn) {
        if (orvane::test::lines_until(client, "[boot] first event-loop turn").isEmpty())
            return ::testing::AssertionFailure() << "no start";
        QThread::msleep(150 * (quit.round % 4));  // a varied moment, not a wait
        return ::testing::AssertionSuccess();
    }
    if (client.wait_for_line("[boot] application window first paint done", 60000).isEmpty())
        return ::testing::AssertionFailure() << "no main window";
    switch (quit.moment) {
    case Moment::PreviewsConnecting:
        if (client.wait_for_line("[rtc-warm] preparing rent=", 60000).isEmpty())
            return ::testing::AssertionFailure() << "no preview connecting";
        QThread::msleep(100 * (quit.round % 4));
        break;
    case Moment::WallStreaming: {
        const QString tiles = ask_until(client, "wall-tiles", "[test-trace] wall-tiles ",
                                        [](const QString& l) { return live_tile_frames(l) > 0; }, 60000);
        if (live_tile_frames(tiles) <= 0)
            return ::testing::AssertionFailure() << tiles.toStdString();
        break;
    }
    case Moment::ControlOpening:
        if (auto opened = open_device_101(client); !opened)
            return opened;
        QThread::msleep(200 * (quit.round % 4));
        break;
    case Moment::ControlStreaming:
    case Moment::RouteSwitched: {
        if (auto opened = open_device_101(client); !opened)
            return opened;
        const QString streaming = ask_until(client, "control-windows", "[test-trace] control-windows ",
                                            [](const QString& l) { return control_frames(l) > 0; }, 60000);
        if (control_frames(streaming) <= 0)
            return ::testing::AssertionFailure() << streaming.toStdString();
        if (quit.moment == Moment::RouteSwitched) {
            client.write_line("click controlRouteButton 0");  // answered once the menu closes
            if (shown_rect(client, "contextMenuEntry 3").isEmpty())
                return ::testing::AssertionFailure() << "no route menu";
            client.write_line(QStringLiteral("click contextMenuEntry %1").arg(1 + quit.round % 3));
            if (client.wait_for_line("[control] manual route switch to node=", 60000).isEmpty())
                return ::testing::AssertionFailure() << "no route switch";
        }
        break;
    }
    default:
        break;
    }
    return ::testing::AssertionSuccess();
}

// Starts the quit by the route; false when the close dialog did not come.
::testing::AssertionResult start_quit(ChildProcess& client, const Quit& quit)
{
    if (quit.moment == Moment::SignIn) {
        if (quit.route == Route::Tray) {
            client.write_line("close-sign-in");
            return ::testing::AssertionSuccess();
        }
        const QRect window = shown_rect(client, "signInWindow 0");
        const QRect cell = close_cell_of(client, window);
        if (!click_centre(cell))
            return ::testing::AssertionFailure() << "no close cell on the sign-in window";
        return ::testing::AssertionSuccess();
    }
    if (quit.route == Route::Tray) {
        client.write_line("tray-quit");
        return ::testing::AssertionSuccess();
    }
    // The title bar's close button, then "退出应用" and "完成" in its dialog.
    client.write_line("tray-restore");
    const QRect window = shown_rect(client, "applicationWindow 0");
    if (!click_centre(close_cell_of(client, window)))
        return ::testing::AssertionFailure() << "no close cell on the main window";
    const QRect exit = shown_rect(client, "settingsCloseExit 0");
    if (!click_centre(exit))
        return ::testing::AssertionFailure() << "no close dialog";
    const QRect done = shown_rect(client, "settingsCloseDone 0");
    if (!click_centre(done))
        return ::testing::AssertionFailure() << "no 完成 button";
    return ::testing::AssertionSuccess();
}

// The last lines of the client's own log file, which carries each line's time
// and thread: where a slow or hung quit spent its time.
std::string timed_log_tail(const QStringList& transcript, int lines)
{
    static const QRegularExpression path(QStringLiteral("^\\[app\\] startup .* log_file= (\\S+)"));
    for (const QString& line : transcript) {
        const QRegularExpressionMatch match = path.match(line);
        if (!match.hasMatch())
            continue;
        QFile file(match.captured(1));
        if (!file.open(QIODevice::ReadOnly))
            return "(the log file cannot be read)";
        const QStringList all = QString::fromUtf8(file.readAll()).split('\n');
        return "the log file's last lines:\n" + all.mid(qMax(0, all.size() - lines)).join('\n').toStdString();
    }
    return "(no log file named)";
}

bool rtc_callback_line(const QString& line)
{
    return line.startsWith("[transport] rtc ") || line.startsWith("[transport] RTC ") ||
           line.startsWith("[rtc-native]") || line.startsWith("[rtc-close] event=peer-state") ||
           line.startsWith("[rtc-warm]") || line.startsWith("[transport] full RTC ready");
}

// Checks one ended client's lines; true when every check held.
bool check_end(ChildProcess& client, const QStringList& all, qint64 quit_ms)
{
    const std::string report = client.exit_report(60).toStdString();
    bool ok = true;
    const auto check = [&](bool held, const std::string& what) {
        EXPECT_TRUE(held) << what << "\n" << report;
        ok = ok && held;
    };
    check(quit_ms <= 5000, "the quit took " + std::to_string(quit_ms) + " ms; " + timed_log_tail(all, 120));
    check(all.filter("[app] shutdown").size() == 1, "no \"[app] shutdown\"");
    const int drained = all.indexOf("[transport] realtime workers drained");
    check(drained >= 0, "the realtime workers were not drained");
    if (drained < 0)
        return false;
    // Every peer connection built was torn down, before the drain returned.
    const int built = all.filter("[transport] RTC description begin").size();
    const int torn_down = all.mid(0, drained).filter("[transport] RTC native teardown complete").size();
    check(torn_down == built, "peer connections built " + std::to_string(built) + ", torn down " +
                                  std::to_string(torn_down) + " before the drain");
    // Nothing of a connection after the drain.
    QStringList late;
    for (const QString& line : all.mid(drained + 1))
        if (rtc_callback_line(line))
            late << line;
    check(late.isEmpty(), "after the drain: " + late.join('\n').toStdString());
    check(all.filter("QThread: Destroyed while thread").isEmpty(), "a thread destroyed while running");
    return ok;
}

// One quit: the client brought to its moment and quit by its route. Prints
// one "[quit] result= …" line (read by tests/quit_stress): ok; slow (exit
// code 0 after more than 5 s); hang (still running a minute on); crash (ended
// by a signal); fail (another exit code, or a check of its lines failed);
// unreached (the client never got to the moment or its dialog).
void run_quit(orvane::test::StandIn& standin, const QProcessEnvironment& extra, const Quit& quit)
{
    const QString what = QStringLiteral("moment= \"%1\" route= %2 round= %3")
                             .arg(moment_name(quit.moment), quit.route == Route::Tray ? "tray" : "close-dialog")
                             .arg(quit.round);
    SCOPED_TRACE(what.toStdString());
    if (quit.moment == Moment::SignIn)
        orvane::platform::clear_saved_session();
    else
        orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin, "trace,control", {}, extra);
    QString result = QStringLiteral("fail");
    qint64 quit_ms = -1;
    const auto print_result = [&] {
        std::printf("[quit] result= %s ms= %lld %s\n", qPrintable(result), quit_ms, qPrintable(what));
        std::fflush(stdout);
    };
    if (!client->started()) {
        ADD_FAILURE() << "the client did not start";
        print_result();
        return;
    }
    const ::testing::AssertionResult reached = reach(*client, quit);
    const ::testing::AssertionResult started = reached ? start_quit(*client, quit) : reached;
    if (!started) {
        // The client never got to its moment (or its dialog): no quit was made.
        result = QStringLiteral("unreached");
        ADD_FAILURE() << started.message() << "\n" << client->exit_report(60).toStdString();
        print_result();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // Its lines to the last one of its end, for at most a minute.
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
        const QString line = client->read_line(int(qMin<qint64>(deadline.remainingTime(), 5000)));
        if (line.startsWith(QLatin1String("[test-trace] destroy single-instance control")) ||
            (line.isEmpty() && client->process().state() == QProcess::NotRunning))
            break;
    }
    int code = client->wait_exit(int(qMax<qint64>(1, 5000 - clock.elapsed())));
    const bool in_time = client->process().state() == QProcess::NotRunning && clock.elapsed() <= 5000;
    if (client->process().state() != QProcess::NotRunning)
        code = client->wait_exit(60000);  // late, or hung
    if (client->process().state() != QProcess::NotRunning)
        ADD_FAILURE() << "hung a minute after the quit; " << timed_log_tail(client->transcript(), 120)
                      << "\nits threads:\n" << client->thread_stacks().toStdString();
    quit_ms = clock.elapsed();
    const QString how = client->exit_report(1);
    if (how.startsWith(QLatin1String("ended by signal")))
        result = QStringLiteral("crash");
    else if (how.startsWith(QLatin1String("still running")))
        result = QStringLiteral("hang");
    else if (code == 0 && !in_time)
        result = QStringLiteral("slow");
    else if (code == 0)
        result = QStringLiteral("ok");
    EXPECT_EQ(code, 0) << client->exit_report(60).toStdString();
    if (code == 0 && !check_end(*client, client->transcript(), quit_ms) && result == QLatin1String("ok"))
        result = QStringLiteral("fail");
    print_result();
}

TEST(QuitProcess, EveryQuitEndsCleanly)
{
    orvane::test::IsolatedEnvironment env;
    // Serves until this program ends: a stress run's share of quits can take
    // longer than the stand-in's default time limit on a loaded machine.
    orvane::test::StandIn standin(QStringList{"--demo", "--time-limit", "0"});
    ASSERT_TRUE(standin.started());
    QProcessEnvironment extra = orvane::test::loopback_media();
    extra.insert("QT_QPA_PLATFORM", "xcb");
    const std::vector<Quit> quits = my_quits();
    ASSERT_FALSE(quits.empty());
    for (const Quit& quit : quits)
        run_quit(standin, extra, quit);
}

}  // namespace
