// A key folder or key of another owner is left alone, and the failure to
// save is logged once per run: a program of its own, so that this run's one
// line is this test's.
#include "app/platform/session_store.h"
#include "sys/protected_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::platform;

namespace {

struct Owner {
    uid_t uid;
    mode_t mode;
};

Owner owner_of(const QByteArray& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.constData(), &st), 0);
    return {st.st_uid, st.st_mode & 0777};
}

TEST(SessionStoreOwner, AKeyFolderOrKeyOfAnotherOwnerIsLeftAloneAndSaidOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    test::IsolatedEnvironment env;
    const QtMessageHandler previous = qInstallMessageHandler(test::capture_log_message);
    const core::UserSession alice {"42", "138 0000 0000", "token-alice-Secret"};
    const core::UserSession bob {"43", "139 0000 0000", "token-bob-Secret"};
    const QByteArray key = QFile::encodeName(sys::protection_key_path());
    const QByteArray folder = QFile::encodeName(QFileInfo(sys::protection_key_path()).path());

    save_saved_session(alice);
    ASSERT_EQ(load_saved_session(), alice);
    QFile key_file(QString::fromLocal8Bit(key));
    ASSERT_TRUE(key_file.open(QIODevice::ReadOnly));
    const QByteArray key_bytes = key_file.readAll();
    key_file.close();

    ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    save_saved_session(bob);
    save_saved_session(bob);
    EXPECT_FALSE(load_saved_session());
    EXPECT_EQ(owner_of(folder).uid, 65534u);
    EXPECT_EQ(owner_of(folder).mode, 0755u) << "another user's folder is not changed";

    // Back to us, but the key itself belongs to someone else now.
    ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
    ASSERT_EQ(::chown(key.constData(), 65534, 65534), 0);
    save_saved_session(bob);
    EXPECT_FALSE(load_saved_session());
    EXPECT_EQ(owner_of(key).uid, 65534u);
    EXPECT_EQ(owner_of(folder).mode, 0700u) << "our folder is narrowed again";

    EXPECT_EQ(test::logged("[session]"),
              QStringList({"[session] protected value not saved reason= key folder owned by uid 65534"}));
    for (const QString& line : test::logged("")) {
        EXPECT_FALSE(line.contains("token-")) << line.toStdString();
        EXPECT_FALSE(line.toLatin1().contains(key_bytes.toHex())) << line.toStdString();
    }

    // Ours again: saving works as before.
    ASSERT_EQ(::chown(key.constData(), 0, 0), 0);
    save_saved_session(bob);
    EXPECT_EQ(load_saved_session(), bob);
    qInstallMessageHandler(previous);
}

}  // namespace
