/*
 * Tests the brand migration in-process against an isolated home, with the former brand's settings
 * and data folder built by hand. Most tests go through the fixture's migrate and compare full
 * snapshots of the tree, so a refusal must leave every file and folder as it was. Together they
 * pin down the order of work: conflict and journal checks first, then the folder rename, then the
 * pending update records, and the settings last. A stop halfway can therefore be resumed by a
 * later run.
 */
#include "app/platform/brand_migration.h"

#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using orvane::platform::migrate_brand_data;
using orvane::platform::migrate_pending_records;

namespace {

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT ends this helper alone; the calling test carries on after a failed open.
void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Zero stands for a failed stat, so a test must check that its first inode is not zero before
// comparing.
ino_t inode_of(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Every file under a folder with its bytes: what "nothing changed" compares.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Folders are recorded with a marker value, so even a stray empty folder makes two
        // snapshots differ.
        files.insert(QDir(root).relativeFilePath(path), QFileInfo(path).isDir() ? QByteArray("<dir>") : read_all(path));
    }
    return files;
}

// Each test gets its own environment, and the installation folder lies under the same root, so a
// snapshot of the root covers settings, data and installation alike.
class BrandMigrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName("Tarvossa");
        // Sends native-format user settings into the isolated config home, so
        // "Kestrane"/"Tarvossa" resolves to the file former_conf names.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, env.config_home());
        install = env.root() + "/Program/Tarvossa";
        QDir().mkpath(install);
    }

    QString former_folder() const { return env.data_home() + "/Kestrane/Tarvossa"; }
    QString current_folder() const { return env.data_home() + "/Tarvossa/Tarvossa"; }
    QString former_conf() const { return env.config_home() + "/Kestrane/Tarvossa.conf"; }
    QString current_conf() const { return env.config_home() + "/Tarvossa/Tarvossa.conf"; }

    void write_former_settings()
    {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Kestrane", "Tarvossa");
        s.setValue("account", "alice");
        s.setValue("ui/closeToTray", true);
        // Lists are stored comma-separated in the settings file, so an element with a comma and an
        // empty element show whether the copy keeps quoting and element count.
        s.setValue("controlWindow/recent", QStringList {"a", "b,c", ""});
        // Forces the values to disk, since the tests look at the files and not at this object.
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError);
    }

    bool migrate(QString* text)
    {
        // Clears the text from an earlier run, so a message found afterwards comes from this call.
        text->clear();
        return migrate_brand_data(text, install);
    }

    // Runs the migration and expects it to stop with `sentence` and change nothing.
    void expect_refused_unchanged(const char* sentence)
    {
        // Covers the whole root, so a refusal that had already moved the folder or written one key
        // would be caught.
        const auto before = snapshot(env.root());
        QString text;
        EXPECT_FALSE(migrate(&text));
        EXPECT_EQ(text, QString::fromUtf8(sentence));
        EXPECT_EQ(snapshot(env.root()), before);
    }

    orvane::test::IsolatedEnvironment env;
    QString install;
};

}  // namespace

TEST_F(BrandMigrationTest, NothingToMove)
{
    QString text;
    EXPECT_TRUE(migrate(&text));
    EXPECT_TRUE(text.isEmpty());
    // The snapshot lists folders too, so even creating an empty one would fail here.
    EXPECT_TRUE(snapshot(env.data_home()).isEmpty());
    EXPECT_TRUE(snapshot(env.config_home()).isEmpty());
}

TEST_F(BrandMigrationTest, FormerSettingsAreCopiedVerifiedAndCleared)
{
    write_former_settings();
    QString text;
    ASSERT_TRUE(migrate(&text)) << text.toStdString();

    QSettings current(current_conf(), QSettings::IniFormat);
    EXPECT_EQ(current.value("account").toString(), "alice");
    EXPECT_EQ(current.value("ui/closeToTray").toBool(), true);
    EXPECT_EQ(current.value("controlWindow/recent").toStringList(), QStringList({"a", "b,c", ""}));
    QSettings former(former_conf(), QSettings::IniFormat);
    EXPECT_TRUE(former.allKeys().isEmpty());
    // With settings alone to move, no data folder may be created for the current brand.
    EXPECT_FALSE(QFileInfo::exists(current_folder()));

    // A second run finds nothing to do and changes nothing.
    const auto before = snapshot(env.root());
    EXPECT_TRUE(migrate(&text));
    EXPECT_EQ(snapshot(env.root()), before);
}

// The current store has a key the former one lacks. That alone is a conflict, although no key has
// two different values.
TEST_F(BrandMigrationTest, CurrentKeyMissingFromFormerIsAConflict)
{
    write_former_settings();
    write_file(current_conf(), "[General]\nlanguage=en\n");
    // Gives the migration a folder to move, so the unchanged snapshot also proves that the
    // conflict is found before the rename.
    write_file(former_folder() + "/logs/old.log", "x");
    expect_refused_unchanged("新旧品牌配置冲突，迁移已停止");
}

TEST_F(BrandMigrationTest, CurrentKeyWithOtherValueIsAConflict)
{
    write_former_settings();
    write_file(current_conf(), "[General]\naccount=bob\n");
    expect_refused_unchanged("新旧品牌配置冲突，迁移已停止");
}

// A key present in both stores with the same value is no conflict, and the keys missing from the
// current store are still copied.
TEST_F(BrandMigrationTest, EqualCurrentKeysPass)
{
    write_former_settings();
    write_file(current_conf(), "[General]\naccount=alice\n");
    QString text;
    ASSERT_TRUE(migrate(&text)) << text.toStdString();
    EXPECT_EQ(QSettings(current_conf(), QSettings::IniFormat).value("ui/closeToTray").toBool(), true);
}

TEST_F(BrandMigrationTest, BothDataFoldersStop)
{
    write_file(former_folder() + "/logs/old.log", "old");
    // An empty current folder is enough to stop; its content plays no part.
    QDir().mkpath(current_folder());
    expect_refused_unchanged("新旧品牌数据目录同时存在，迁移已停止");
}

TEST_F(BrandMigrationTest, UnreadableStoreStops)
{
    write_former_settings();
    // A settings path that is a folder cannot be read, even by root.
    QDir().mkpath(current_conf());
    expect_refused_unchanged("无法读取品牌迁移配置");
}

// Journals named applied*.json in the former update folder block the migration if they name this
// installation or no valid one. Each case writes one journal and expects either its sentence with
// nothing changed, or a completed move.
TEST_F(BrandMigrationTest, TransactionJournals)
{
    struct Case {
        const char* name;
        const char* file;
        QByteArray content;
        const char* sentence;  // nullptr: does not block
    };
    // Upper case and a trailing "/./" give a different spelling of the same folder, so a plain
    // string comparison would miss the match.
    const QByteArray this_install_other_case =
        QJsonDocument(QJsonObject {{"install", QString(install).toUpper() + "/./"}}).toJson();
    const std::vector<Case> cases = {
        {"this installation in other letter case", "applied-7.json", this_install_other_case,
         "存在未完成更新，请使用完整安装程序完成品牌迁移"},
        {"relative install path", "applied.json", R"({"install":"Program/Tarvossa"})",
         "更新恢复记录缺少有效安装目录"},
        {"not an object", "applied.json", "[]", "更新恢复记录缺少有效安装目录"},
        {"not JSON", "applied-3.json", "{\"install\":", "更新恢复记录缺少有效安装目录"},
        {"no install", "applied.json", "{}", "更新恢复记录缺少有效安装目录"},
        {"another installation", "applied-9.json", R"({"install":"/opt/Elsewhere"})", nullptr},
        {"not a journal name", "applied.json.bak", "[]", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that passes leaves the current folder behind, and the next case would then stop
        // because both folders exist.
        QDir(env.data_home()).removeRecursively();
        QDir().mkpath(env.data_home());
        write_file(former_folder() + "/update/" + c.file, c.content);
        if (c.sentence) {
            expect_refused_unchanged(c.sentence);
        } else {
            QString text;
            EXPECT_TRUE(migrate(&text)) << text.toStdString();
            // A journal that does not block travels with the folder under its old name.
            EXPECT_TRUE(QFileInfo::exists(current_folder() + "/update/" + c.file));
            EXPECT_FALSE(QFileInfo::exists(former_folder()));
        }
    }
}

TEST_F(BrandMigrationTest, UnreadableJournalStops)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    write_file(former_folder() + "/update/applied.json", R"({"install":"/opt/Elsewhere"})");
    // Write permission alone makes the open fail. The snapshots read the file as empty both times,
    // so they still compare equal.
    QFile::setPermissions(former_folder() + "/update/applied.json", QFileDevice::WriteOwner);
    expect_refused_unchanged("无法读取更新恢复记录");
}

TEST_F(BrandMigrationTest, DataFolderIsRenamedNotCopied)
{
    write_file(former_folder() + "/logs/quillmoor-1.log", "log");
    const ino_t before = inode_of(former_folder());
    ASSERT_NE(before, 0u);
    // Even the brand's parent folder is absent, so the migration has to create it before it can
    // rename.
    ASSERT_FALSE(QFileInfo::exists(env.data_home() + "/Tarvossa"));
    QString text;
    ASSERT_TRUE(migrate(&text)) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(former_folder()));
    // A copy would get a new inode; the same number means the folder itself was renamed.
    EXPECT_EQ(inode_of(current_folder()), before);
    EXPECT_EQ(read_all(current_folder() + "/logs/quillmoor-1.log"), "log");
}

// The parent folder cannot be made because a file has its name. The former settings must survive
// as well, which shows that they are not cleared before the move succeeds.
TEST_F(BrandMigrationTest, FailedMoveKeepsFormerFolder)
{
    write_former_settings();
    write_file(former_folder() + "/logs/quillmoor-1.log", "log");
    // A file where the current brand's parent folder must go.
    write_file(env.data_home() + "/Tarvossa", "in the way");
    const auto before = snapshot(env.root());
    QString text;
    EXPECT_FALSE(migrate(&text));
    EXPECT_EQ(text, QString::fromUtf8("无法搬迁品牌数据目录，原数据已保留"));
    EXPECT_EQ(snapshot(env.root()), before);
}

// Three records at different depths: one inside the former folder, one inside it with other letter
// case, and one pointing elsewhere. The first two must be redirected to the current folder.
TEST_F(BrandMigrationTest, PendingRecordsFollowTheFolder)
{
    write_former_settings();
    const QByteArray inside = QJsonDocument(QJsonObject {{"archive", former_folder() + "/update/update.vkpk"},
                                                         {"version", "2.0.5"},
                                                         {"size", 1234}})
                                  .toJson(QJsonDocument::Indented);
    const QByteArray inside_other_case = QJsonDocument(QJsonObject {
        {"archive", env.data_home() + "/KESTRANE/Tarvossa/update/b/update.vkpk"}}).toJson();
    // The irregular spacing would be lost if the record were parsed and saved again, so equal
    // bytes later prove that it was left alone.
    const QByteArray elsewhere = "{ \"archive\" : \"/opt/other/update.vkpk\" ,\n \"version\": \"1\" }\n";
    write_file(former_folder() + "/update/pending.json", inside);
    write_file(former_folder() + "/update/b/pending.json", inside_other_case);
    write_file(former_folder() + "/update/c/d/pending.json", elsewhere);

    QString text;
    ASSERT_TRUE(migrate(&text)) << text.toStdString();

    const QByteArray rewritten = read_all(current_folder() + "/update/pending.json");
    // A rewritten record is saved as compact JSON, with the other fields such as version and size
    // kept.
    EXPECT_EQ(rewritten, QJsonDocument(QJsonObject {{"archive", current_folder() + "/update/update.vkpk"},
                                                   {"version", "2.0.5"},
                                                   {"size", 1234}})
                             .toJson(QJsonDocument::Compact));
    EXPECT_EQ(QJsonDocument::fromJson(read_all(current_folder() + "/update/b/pending.json"))
                  .object()
                  .value("archive")
                  .toString(),
              current_folder() + "/update/b/update.vkpk");
    EXPECT_EQ(read_all(current_folder() + "/update/c/d/pending.json"), elsewhere);
    EXPECT_TRUE(QSettings(former_conf(), QSettings::IniFormat).allKeys().isEmpty());
}

// Stops between the folder move and the settings copy, then resumes. The second run finds just the
// current folder, yet still has to repair its records and finish the settings.
TEST_F(BrandMigrationTest, MalformedPendingRecordStopsAndResumesOnceFixed)
{
    write_former_settings();
    write_file(former_folder() + "/update/pending.json", "not json");
    // Valid JSON but not an object, so it needs fixing as well before the next run can pass.
    write_file(former_folder() + "/update/x/pending.json", "[1]");
    QString text;
    EXPECT_FALSE(migrate(&text));
    EXPECT_EQ(text, QString::fromUtf8("待更新记录格式错误，数据未删除"));
    // The folder move had happened; settings were not touched.
    EXPECT_TRUE(QFileInfo::exists(current_folder() + "/update/pending.json"));
    EXPECT_EQ(read_all(current_folder() + "/update/pending.json"), "not json");
    EXPECT_EQ(QSettings(former_conf(), QSettings::IniFormat).value("account").toString(), "alice");
    EXPECT_FALSE(QSettings(current_conf(), QSettings::IniFormat).contains("account"));

    // Once fixed, the next run completes.
    const QString archive = former_folder() + "/update/update.vkpk";
    // Still names the former folder, so the resumed run must redirect it even though the folder
    // was moved by the run before.
    write_file(current_folder() + "/update/pending.json", QJsonDocument(QJsonObject {{"archive", archive}}).toJson());
    // An object without an archive is accepted and does not stop the run.
    write_file(current_folder() + "/update/x/pending.json", "{}");
    ASSERT_TRUE(migrate(&text)) << text.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(read_all(current_folder() + "/update/pending.json")).object().value("archive"),
              current_folder() + "/update/update.vkpk");
    EXPECT_EQ(QSettings(current_conf(), QSettings::IniFormat).value("account").toString(), "alice");
    EXPECT_TRUE(QSettings(former_conf(), QSettings::IniFormat).allKeys().isEmpty());
}

// Calls migrate_pending_records directly, with a record that must be rewritten and a disk write
// that must fail. The old record has to survive byte for byte.
TEST_F(BrandMigrationTest, FailedSaveKeepsTheOldRecord)
{
    const QString folder = env.root() + "/current";
    const QString former = env.root() + "/former";
    // The 200-character note keeps the rewritten record well above the 16-byte limit set below.
    const QByteArray original = QJsonDocument(QJsonObject {{"archive", former + "/update/update.vkpk"},
                                                           {"notes", QString(200, 'n')}})
                                    .toJson();
    write_file(folder + "/update/pending.json", original);

    // A file-size limit makes the write fail for root too.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Crossing the limit raises SIGXFSZ, which would end the process by default. Ignored, it lets
    // the write return an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft limit and leaves the hard one, so the old value can be restored afterwards.
    limited.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString text;
    // The result is stored and checked after the limit and handler are restored, because the
    // test's own output could run into the limit too.
    const bool ok = migrate_pending_records(folder, former, &text);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(text, QString::fromUtf8("无法迁移待更新记录，更新包已保留"));
    EXPECT_EQ(read_all(folder + "/update/pending.json"), original);
    // No temporary file may be left beside the record after the failed save.
    EXPECT_EQ(QDir(folder + "/update").entryList(QDir::Files | QDir::Hidden), QStringList {"pending.json"});
}
