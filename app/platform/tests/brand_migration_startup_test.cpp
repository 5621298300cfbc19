// The client's start-up with former-brand data: refused without touching
// it, or migrated before anything of the current brand is written.
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A file that cannot be opened gives the same empty bytes as an empty file.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT leaves just this helper, so a failed open is reported but the calling test runs on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Maps relative path to content. Folders are not listed, so an empty folder that appears goes
// unnoticed here and needs its own check.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), read_all(path));
    }
    return files;
}

class BrandMigrationStartupTest : public ::testing::Test {
protected:
    QString former_folder() const { return env.data_home() + "/Kestrane/Tarvossa"; }
    QString current_folder() const { return env.data_home() + "/Tarvossa/Tarvossa"; }

    // The client with its message boxes described and closed, commands on
    // stdin; everything it prints is merged into one stream.
    std::unique_ptr<QProcess> start_client()
    {
        auto client = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("ORVANE_TEST_SEAMS", "dismiss-boxes,control");
        // The child gets a copy of this process's environment plus the seams variable; the test
        // process itself stays unchanged.
        client->setProcessEnvironment(e);
        client->setProcessChannelMode(QProcess::MergedChannels);
        client->start(orvane::test::bin_path("quillmoor-test"), QStringList());
        EXPECT_TRUE(client->waitForStarted(10000));
        return client;
    }

    // Output lines until one starts with prefix; "" on timeout or exit.
    static QString wait_for(QProcess& client, const QString& prefix, QByteArray& seen)
    {
        // The buffer belongs to the caller and is searched from its start on every round, so a
        // line received during an earlier wait is still found.
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            for (const QByteArray& line : seen.split('\n'))
                if (line.startsWith(prefix.toUtf8()))
                    return QString::fromUtf8(line);
            // An exited client may still have unread output, so giving up needs both conditions.
            if (client.state() == QProcess::NotRunning && client.bytesAvailable() == 0)
                return {};
            client.waitForReadyRead(100);
            seen += client.readAll();
        }
        return {};
    }

    QMap<QString, QByteArray> user_files()
    {
        auto files = snapshot(env.data_home());
        const auto config = snapshot(env.config_home());
        // The prefix keeps the two trees apart in one map: "Tarvossa/Tarvossa.conf" from the
        // config home becomes "config/Tarvossa/Tarvossa.conf".
        for (auto it = config.begin(); it != config.end(); ++it)
            files.insert("config/" + it.key(), it.value());
        return files;
    }

    orvane::test::IsolatedEnvironment env;
};

}  // namespace

// Both brands hold the key "account" with different values, alice and bob, which is the conflict.
// The client must show the box, exit with 1 and leave all files as they were.
TEST_F(BrandMigrationStartupTest, ConflictRefusesAndKeepsTheFormerData)
{
    write_file(env.config_home() + "/Kestrane/Tarvossa.conf", "[General]\naccount=alice\n");
    write_file(env.config_home() + "/Tarvossa/Tarvossa.conf", "[General]\naccount=bob\n");
    write_file(former_folder() + "/update/pending.json", "{\"archive\":\"x\"}");
    const auto before = user_files();

    auto client = start_client();
    QByteArray seen;
    const QString box = wait_for(*client, "[test-box]", seen);
    EXPECT_TRUE(box.endsWith("text=新旧品牌配置冲突，迁移已停止")) << seen.constData();
    // The exit is awaited before the files are compared, so nothing the client writes while
    // closing can be missed.
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitCode(), 1);
    EXPECT_EQ(user_files(), before);
    // Checked apart from the snapshot, which would not show an empty folder.
    EXPECT_FALSE(QFileInfo::exists(current_folder()));
}

// If the client wrote its own data first, the current folder would exist before the move. The
// unchanged inode shows that the former folder itself was renamed into place.
TEST_F(BrandMigrationStartupTest, FormerDataIsMovedBeforeTheClientWritesItsOwn)
{
    write_file(env.config_home() + "/Kestrane/Tarvossa.conf", "[General]\naccount=alice\n");
    // The archive path points into the former folder, so it must be rewritten once that folder has
    // moved.
    write_file(former_folder() + "/update/pending.json",
               QString("{\"archive\":\"%1/update/update.vkpk\"}").arg(former_folder()).toUtf8());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(former_folder()).constData(), &st), 0);
    const ino_t inode = st.st_ino;

    auto client = start_client();
    QByteArray seen;
    // Waits until the event loop runs before sending the quit command; an empty result means a
    // timeout or an early exit.
    ASSERT_FALSE(wait_for(*client, "[boot] first event-loop turn", seen).isEmpty()) << seen.constData();
    client->write("quit\n");
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitCode(), 0);

    EXPECT_FALSE(QFileInfo::exists(former_folder()));
    ASSERT_EQ(::stat(QFile::encodeName(current_folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(read_all(current_folder() + "/update/pending.json"),
              QString("{\"archive\":\"%1/update/update.vkpk\"}").arg(current_folder()).toUtf8());
    EXPECT_EQ(QSettings(env.config_home() + "/Tarvossa/Tarvossa.conf", QSettings::IniFormat).value("account"), "alice");
    // The former settings file may remain, but it must hold no keys.
    EXPECT_TRUE(QSettings(env.config_home() + "/Kestrane/Tarvossa.conf", QSettings::IniFormat).allKeys().isEmpty());
}
