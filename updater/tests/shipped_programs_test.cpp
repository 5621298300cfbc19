// The updater and the report publisher in bin/ (the programs scripts/run
// and a package use, and the ones the client starts) carry no test seam:
// none of the seams' environment variables or setters appears among their
// strings. Their test builds in tests/ have them, which shows the names
// looked for are the right ones.
#include "tests/support/child_process.h"

#include <QFile>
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

TEST(ShippedPrograms, CarryNoTestSeams)
{
    struct Program {
        const char* name;
        QStringList seams;  // every one absent in bin/, the first present in tests/
    };
    // Also the seams' own source files, whose names the symbol table keeps.
    const QStringList updater_seams = {"ORVANE_UPDATER_KILL_AT",  "ORVANE_UPDATER_WAITS",
                                       "ORVANE_UPDATER_TRACE",    "ORVANE_UPDATER_FAIL_AT",
                                       "ORVANE_UPDATER_FADE_AFTER_WORKER",
                                       "set_failing_file_step",   "set_file_step_gate",
                                       "set_file_step_hook",      "set_transaction_clock",
                                       "ORVANE_UPDATER_",         "test_seams.cpp",
                                       "run_seams.cpp"};
    const QList<Program> programs = {
        {"fennrow", updater_seams},
        {"dorvish", {"ORVANE_TEST_PUBLISHER_PACE_MS", "ORVANE_TEST"}},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const QByteArray shipped = strings_of(bin_path(program.name));
        const QByteArray seamed = strings_of(test_bin_path(QStringLiteral("seamed/") + program.name));
        ASSERT_GT(shipped.size(), 10000);
        ASSERT_GT(seamed.size(), 10000);
        for (const QString& seam : program.seams)
            EXPECT_FALSE(shipped.contains(seam.toLatin1())) << seam.toStdString();
        EXPECT_TRUE(seamed.contains(program.seams.first().toLatin1()));
    }
}

}  // namespace
