// The test main's record of skipped cases, which scripts/test lists: the
// folder's own program runs the probe cases of this file as a child, asked
// to skip in a case, in this file's global set-up or in a suite's set-up.
#include "tests/support/file_environment.h"
#include "tests/support/qstring_print.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SkippedCasesProbe, SkipsWhenAsked)
{
    if (qEnvironmentVariableIsSet("ORVANE_SKIP_PROBE"))
        GTEST_SKIP() << "asked to skip\nfor the record";
}

TEST(SkippedCasesProbe, Passes) {}

// Set up only when a case of this file runs (the probe's child included).
class SetUpProbe : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("ORVANE_SKIP_SET_UP_PROBE"))
            GTEST_SKIP() << "the probe's set-up cannot run here";
    }
};
const auto* const set_up_probe = orvane::test::add_file_environment(__FILE__, new SetUpProbe);

class SkippedCasesSuiteProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariableIsSet("ORVANE_SKIP_SUITE_PROBE"))
            GTEST_SKIP() << "the suite's set-up cannot run here";
    }
};

TEST_F(SkippedCasesSuiteProbe, RunsAnyway) {}

struct ProbeRun {
    int exit_code = -1;
    QJsonArray records;
    QString output;
};

// This program, on this file's probe cases matching `filter`, with `ask`
// set in its environment.
ProbeRun run_probe(const QString& filter, const QString& ask)
{
    QTemporaryDir records;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ask, "1");
    env.insert("ORVANE_SKIPPED_CASES_DIR", records.path());
    env.insert("ORVANE_CTEST_NAME", "probe_test");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--orvane_sources=tests/support/tests/skipped_cases_test.cpp", "--gtest_filter=" + filter});
    ProbeRun run;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return run;
    run.exit_code = child.exitCode();
    run.output = QString::fromUtf8(child.readAll());
    for (const QFileInfo& file : QDir(records.path()).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        f.open(QIODevice::ReadOnly);
        QJsonObject record = QJsonDocument::fromJson(f.readAll()).object();
        record.insert("file", file.fileName());
        run.records.append(record);
    }
    return run;
}

TEST(SkippedCases, ASkipIsRecordedWithItsReasonAlsoAmongPasses)
{
    const QJsonObject skips_when_asked{{"name", "SkippedCasesProbe.SkipsWhenAsked"},
                                       {"reason", "asked to skip\nfor the record"}};
    const QString set_up_reason = "the probe's set-up cannot run here";
    struct Case {
        const char* filter;
        const char* ask;
        int exit_code;  // 77: every case skipped, which ctest counts as not run
        QJsonArray cases;
    };
    const Case cases[] = {
        {"SkippedCasesProbe.*", "ORVANE_SKIP_PROBE", 0, {skips_when_asked}},
        {"SkippedCasesProbe.SkipsWhenAsked", "ORVANE_SKIP_PROBE", 77, {skips_when_asked}},
        {"SkippedCasesProbe.Passes", "ORVANE_SKIP_PROBE", 0, {}},
        // The global set-up's skip runs no case: each is listed with its reason.
        {"SkippedCasesProbe.*", "ORVANE_SKIP_SET_UP_PROBE", 77,
         {QJsonObject{{"name", "SkippedCasesProbe.SkipsWhenAsked"}, {"reason", set_up_reason}},
          QJsonObject{{"name", "SkippedCasesProbe.Passes"}, {"reason", set_up_reason}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.ask);
        const ProbeRun run = run_probe(c.filter, c.ask);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output.toStdString();
        if (c.cases.isEmpty()) {
            EXPECT_TRUE(run.records.isEmpty());
            continue;
        }
        ASSERT_EQ(run.records.size(), 1);
        const QJsonObject record = run.records[0].toObject();
        EXPECT_EQ(record.value("test").toString(), "probe_test");
        EXPECT_TRUE(record.value("file").toString().startsWith("probe_test-")) << record.value("file").toString().toStdString();
        EXPECT_EQ(record.value("cases").toArray(), c.cases);
    }
}

// A skip in a suite's set-up skips none of its cases with this GoogleTest:
// the program fails and says which suite, rather than passing as if the
// cases had been meant to run.
TEST(SkippedCases, ASkipInASuitesSetUpFailsTheProgramNamingTheSuite)
{
    const ProbeRun run = run_probe("SkippedCasesSuiteProbe.*", "ORVANE_SKIP_SUITE_PROBE");
    EXPECT_EQ(run.exit_code, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("test suite SkippedCasesSuiteProbe skipped none of its cases") &&
                run.output.contains("the suite's set-up cannot run here"))
        << run.output.toStdString();
    EXPECT_TRUE(run.records.isEmpty());
}

}  // namespace
