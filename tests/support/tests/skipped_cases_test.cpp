// The test main's record of skipped cases, which scripts/test lists: the
// folder's own program runs two cases of this file as a child, one of which
// skips when asked.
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

struct ProbeRun {
    int exit_code = -1;
    QJsonArray records;
};

// This program, on this file's probe cases matching `filter`, asked to skip.
ProbeRun run_probe(const QString& filter)
{
    QTemporaryDir records;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_SKIP_PROBE", "1");
    env.insert("ORVANE_SKIPPED_CASES_DIR", records.path());
    env.insert("ORVANE_CTEST_NAME", "probe_test");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--orvane_sources=tests/support/tests/skipped_cases_test.cpp", "--gtest_filter=" + filter});
    ProbeRun run;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return run;
    run.exit_code = child.exitCode();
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
    const QJsonArray skipped = {QJsonObject{{"name", "SkippedCasesProbe.SkipsWhenAsked"},
                                            {"reason", "asked to skip\nfor the record"}}};
    struct Case {
        const char* filter;
        int exit_code;  // 77: every case skipped, which ctest counts as not run
        QJsonArray cases;
    };
    const Case cases[] = {
        {"SkippedCasesProbe.*", 0, skipped},
        {"SkippedCasesProbe.SkipsWhenAsked", 77, skipped},
        {"SkippedCasesProbe.Passes", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const ProbeRun run = run_probe(c.filter);
        EXPECT_EQ(run.exit_code, c.exit_code);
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

}  // namespace
