// The client, the updater, the report publisher and the hang sampler in
// bin/ (the programs scripts/run and a package use, and the ones the client
// starts) carry no test seam: none of the seams' environment variables,
// words or setters appears among their strings, nor among those of the
// shared libraries built beside them, which the client links or loads. No
// name that starts "ORVANE_TEST" appears at all, so a test switch added
// later is caught without being listed here. Their test builds have the
// seams, which shows the names looked for are the right ones.
#include "tests/support/child_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using orvane::test::bin_path;
using orvane::test::test_bin_path;

// What `strings` prints for the program, plus its raw bytes (a superset).
QByteArray strings_of(const QString& path)
{
    QProcess strings;
    strings.start(QStringLiteral("strings"), {QStringLiteral("-a"), path});
    if (!strings.waitForFinished(60000) || strings.exitCode() != 0)
        return {};
    QFile file(path);
    return strings.readAllStandardOutput() + (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

// The shared libraries built here that sit in bin/ beside the programs (the
// FFmpeg names there are links to the system's libraries).
QStringList own_libraries()
{
    QStringList libraries;
    const QDir bin = QFileInfo(bin_path("quillmoor")).dir();
    for (const QFileInfo& file : bin.entryInfoList({"lib*.so*"}, QDir::Files)) {
        if (!file.isSymLink())
            libraries << file.filePath();
    }
    return libraries;
}

TEST(ShippedPrograms, CarryNoTestSeams)
{
    struct Program {
        QString shipped;
        QString seamed;
        QStringList seams;    // every one absent in bin/
        QStringList present;  // each one present in the test build
        QStringList libraries = {};  // shared libraries whose strings count as the program's
    };
    // Also the seams' own source files, whose names the symbol table keeps.
    const QStringList updater_seams = {"ORVANE_UPDATER_KILL_AT",  "ORVANE_UPDATER_WAITS",
                                       "ORVANE_UPDATER_TRACE",    "ORVANE_UPDATER_FAIL_AT",
                                       "ORVANE_UPDATER_FADE_AFTER_WORKER",
                                       "set_failing_file_step",   "set_file_step_gate",
                                       "set_file_step_hook",      "set_transaction_clock",
                                       "ORVANE_UPDATER_",         "test_seams.cpp",
                                       "run_seams.cpp"};
    // The client: no test switch, no seam word, no crash-filter fault, no
    // switch for the paint diagnostics (its libraries have only setters for
    // those), and no layout probe in either build.
    const QStringList client_seams = {"ORVANE_TEST",        "test_seam",          "DismissBoxes",
                                      "dismiss-boxes",      "preflight-failed",   "signal-failed",
                                      "report-delayed",     "[test-trace]",       "install_test_hooks",
                                      "crash_filter_fault", "crash_report_capacity", "crash_text_path_for_test",
                                      "ORVANE_DPI_LAYOUT_PROBE", "control-rotation-frame-publication"};
    const QStringList libraries = own_libraries();
    ASSERT_FALSE(libraries.isEmpty());
    const QList<Program> programs = {
        {bin_path("quillmoor"), bin_path("quillmoor-test"), client_seams,
         {"ORVANE_TEST_SEAMS", "dismiss-boxes", "ORVANE_TEST_PAINT_SEGMENTS", "ORVANE_TEST_FONT_TRANSFORMS",
          "ORVANE_TEST_HANDOFF"},
         libraries},
        {bin_path("fennrow"), test_bin_path("seamed/fennrow"), updater_seams + QStringList{"ORVANE_TEST"},
         {"ORVANE_UPDATER_KILL_AT"}},
        {bin_path("dorvish"), test_bin_path("seamed/dorvish"), {"ORVANE_TEST_PUBLISHER_PACE_MS", "ORVANE_TEST"},
         {"ORVANE_TEST_PUBLISHER_PACE_MS"}},
        {bin_path("tamsel"), test_bin_path("seamed/tamsel"),
         {"ORVANE_TEST_SYMBOL_TIMING", "[sampler-symbols]", "ORVANE_TEST"}, {"ORVANE_TEST_SYMBOL_TIMING"}},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.shipped.toStdString());
        const QByteArray shipped = strings_of(program.shipped);
        const QByteArray seamed = strings_of(program.seamed);
        ASSERT_GT(shipped.size(), 10000);
        ASSERT_GT(seamed.size(), 10000);
        for (const QString& seam : program.seams)
            EXPECT_FALSE(shipped.contains(seam.toLatin1())) << seam.toStdString();
        for (const QString& library : program.libraries) {
            const QByteArray strings = strings_of(library);
            ASSERT_GT(strings.size(), 10000) << library.toStdString();
            for (const QString& seam : program.seams)
                EXPECT_FALSE(strings.contains(seam.toLatin1())) << library.toStdString() << ": " << seam.toStdString();
        }
        for (const QString& seam : program.present)
            EXPECT_TRUE(seamed.contains(seam.toLatin1())) << seam.toStdString();
    }
}

}  // namespace
