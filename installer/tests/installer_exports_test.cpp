// The plug-in DLL as built: a 32-bit PE that needs only system DLLs and
// exports the plug-in functions under their plain names.

#include "tests/support/child_process.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The checks read the text that objdump -p prints for the built DLL, so the test needs the MinGW
// objdump on the path but does not load the DLL.
TEST(InstallerPluginFile, IsA32BitDllWithUndecoratedExports)
{
    QProcess objdump;
    objdump.start("i686-w64-mingw32-objdump", {"-p", orvane::test::bin_path("velliant.dll")});
    // This is also false when the program could not be started, so a missing objdump stops the
    // test here.
    ASSERT_TRUE(objdump.waitForFinished(30000));
    ASSERT_EQ(objdump.exitCode(), 0) << objdump.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(objdump.readAllStandardOutput());

    EXPECT_TRUE(out.contains("file format pei-i386"));
    // 010b marks a 32-bit optional header; a 64-bit image carries 020b.
    EXPECT_TRUE(out.contains(QRegularExpression("Magic\\s+010b\\s+\\(PE32\\)")));

    const QSet<QString> system_dlls{"kernel32.dll", "user32.dll", "gdi32.dll", "gdiplus.dll", "comctl32.dll",
                                    "msvcrt.dll"};
    auto imports = QRegularExpression("DLL Name: (\\S+)").globalMatch(out);
    int import_count = 0;
    while (imports.hasNext()) {
        // DLL names are compared in lower case because Windows ignores their case and import
        // tables spell them either way.
        const QString dll = imports.next().captured(1).toLower();
        EXPECT_TRUE(system_dlls.contains(dll)) << dll.toStdString();
        ++import_count;
    }
    // Without this count, output in which no import line matched would pass the loop unnoticed.
    EXPECT_GT(import_count, 0);

    // The name table of the export directory: "[   0] Name".
    const int table = out.indexOf("[Ordinal/Name Pointer] Table");
    ASSERT_GE(table, 0);
    QSet<QString> names;
    // The text is cut at the first blank line after the table's heading, so bracketed rows of
    // later sections are not taken for exports.
    auto rows = QRegularExpression("^\\s*\\[\\s*\\d+\\]\\s+(\\S+)\\s*$", QRegularExpression::MultilineOption)
                    .globalMatch(out.mid(table, out.indexOf("\n\n", table) - table));
    while (rows.hasNext())
        names.insert(rows.next().captured(1));
    // Comparing whole sets catches a missing name, an extra one and a decorated one such as
    // "_Init".
    EXPECT_EQ(names, (QSet<QString>{"Init", "Page", "FileDone", "Checkpoint", "Commit", "Finalize", "ConfirmQuit",
                                   "FinishAction", "CheckTarget", "CheckRecovery", "CleanupRecovery", "PrepareUpdate",
                                   "ResumeReports"}));
}

}  // namespace
