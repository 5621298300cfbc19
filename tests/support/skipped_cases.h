#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace orvane::test {

// Writes the test cases of this run that skipped themselves, each with its
// reason, into the folder ORVANE_SKIPPED_CASES_DIR names (scripts/test sets
// it and lists them at its end), one file per process, so a skip inside a
// program whose other cases passed is not lost among the passes. ctest's
// own report sees a skip only when every case of the program skipped.
// Header only: every test main installs it, also mains without the test
// support library.
//
// A skip outside the cases, as GoogleTest 1.12 treats it: one in a global
// environment's SetUp() runs no case and marks none skipped, so the cases
// that did not run are recorded with its reason; one in a suite's
// SetUpTestSuite() or TearDownTestSuite() skips nothing (the cases run), so
// it fails the program, naming the suite, instead of passing unnoticed.
class SkippedCaseRecorder : public ::testing::EmptyTestEventListener {
public:
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override
    {
        if (!has_skip(suite.ad_hoc_test_result()))
            return;
        const QString reason = skip_reason(suite.ad_hoc_test_result());
        // Lands in the suite's own result: the suite, and so the program, fail.
        ADD_FAILURE() << "GTEST_SKIP() in the set-up or tear-down of test suite " << suite.name()
                      << " skipped none of its cases (they ran); skip in the cases or in their fixture's SetUp()"
                      << " instead." << (reason.isEmpty() ? std::string() : " Its reason: " + reason.toStdString());
    }

    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        const QByteArray folder = qgetenv("ORVANE_SKIPPED_CASES_DIR");
        if (folder.isEmpty() || !::testing::GTEST_FLAG(internal_run_death_test).empty())
            return;
        const bool set_up_skipped = skipped_in_set_up(unit);
        QJsonArray cases;
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const ::testing::TestInfo& info = *suite.GetTestInfo(t);
                const bool never_ran = info.result()->start_timestamp() == 0;
                if (!info.should_run() || !(info.result()->Skipped() || (set_up_skipped && never_ran)))
                    continue;
                // A skip in the suite's or the program's set-up leaves its
                // reason there, not with the case.
                QString reason = skip_reason(*info.result());
                if (reason.isEmpty())
                    reason = skip_reason(suite.ad_hoc_test_result());
                if (reason.isEmpty())
                    reason = skip_reason(unit.ad_hoc_test_result());
                cases.append(QJsonObject{
                    {"name", QString::fromUtf8(suite.name()) + '.' + QString::fromUtf8(info.name())},
                    {"reason", reason}});
            }
        }
        if (cases.isEmpty())
            return;
        const QString program = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName();
        // The ctest test the program runs for (orvane_test sets it).
        QString test = QString::fromUtf8(qgetenv("ORVANE_CTEST_NAME"));
        if (test.isEmpty())
            test = program;
        const QJsonObject record{{"test", test}, {"program", program}, {"cases", cases}};
        // One file per process, written whole before it gets its name.
        const QString path = QDir(QString::fromLocal8Bit(folder))
                                 .filePath(QStringLiteral("%1-%2.json").arg(test).arg(::getpid()));
        QFile out(path + ".part");
        if (out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(record).toJson()) >= 0 && out.flush()) {
            out.close();
            QFile::rename(path + ".part", path);
        }
    }

    // True when a global environment's SetUp() skipped: no case ran (one
    // that never ran counts as passed, so only their start times tell).
    static bool skipped_in_set_up(const ::testing::UnitTest& unit)
    {
        if (!has_skip(unit.ad_hoc_test_result()))
            return false;
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                if (suite.GetTestInfo(t)->result()->start_timestamp() != 0)
                    return false;
            }
        }
        return true;
    }

private:
    static bool has_skip(const ::testing::TestResult& result)
    {
        for (int i = 0; i < result.total_part_count(); ++i) {
            if (result.GetTestPartResult(i).skipped())
                return true;
        }
        return false;
    }

    static QString skip_reason(const ::testing::TestResult& result)
    {
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.skipped() && part.message() && *part.message())
                return QString::fromUtf8(part.message()).trimmed();
        }
        return {};
    }
};

// True when no case of the run did anything but skip: each skipped itself,
// or a global environment's set-up skipped before any ran.
inline bool every_case_skipped(const ::testing::UnitTest& unit)
{
    return unit.test_to_run_count() > 0 && (unit.skipped_test_count() == unit.test_to_run_count() ||
                                            SkippedCaseRecorder::skipped_in_set_up(unit));
}

// Installs the recorder; call once after InitGoogleTest.
inline void record_skipped_cases()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkippedCaseRecorder);
}

}  // namespace orvane::test
