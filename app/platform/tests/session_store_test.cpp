/*
 * Checks how a signed-in session is stored, read back and given up when something is wrong. A
 * session is spread over plain settings entries and one encrypted entry, and the encryption key
 * lies in a file of its own. The tests damage the key, its permissions, the encrypted entry or the
 * plain user id, and expect no session rather than a wrong one. Every fixture test starts without
 * session, login entry or key file, so the first save has to make a new key.
 */
#include "app/platform/session_store.h"
#include "sys/protected_data.h"
#include "tests/support/test_env.h"
#include "tests/support/file_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::platform;

namespace {

// Settings paths are fixed at the first QSettings use: isolate the whole
// program before any test runs.
class IsolatedProgram : public ::testing::Environment {
public:
    void SetUp() override { env_ = std::make_unique<test::IsolatedEnvironment>(); }
    void TearDown() override { env_.reset(); }
    // Read at each call and not kept in a static, because the environment is only isolated in
    // SetUp, after statics are initialised.
    static QString config_home() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }

private:
    std::unique_ptr<test::IsolatedEnvironment> env_;
};
const auto* const program_env = orvane::test::add_file_environment(__FILE__, new IsolatedProgram);

// Folder and file name have to match the two names given to QSettings in set_raw, or raw_entry
// would read another file.
QString settings_file() { return IsolatedProgram::config_home() + "/Tarvo/Orvane.conf"; }

// The raw stored text of an entry, as it stands in the INI file.
QByteArray raw_entry(const QString& key)
{
    QFile file(settings_file());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    // QSettings puts quotes around a value that holds "=", as padded Base64 does, so they are
    // optional here. Base64 has no ")", which lets the group run up to the bracket. A missing
    // file, a missing entry and an empty entry all give an empty result.
    const QRegularExpression line("^" + QRegularExpression::escape(key) + "=\"?@ByteArray\\(([^)]*)\\)\"?$",
                                  QRegularExpression::MultilineOption);
    return line.match(text).captured(1).toLatin1();
}

void set_raw(const QString& key, const QByteArray& value)
{
    QSettings settings("Tarvo", "Orvane");
    settings.setValue(key, value);
    // Written out at once, so that the file holds the value before the code under test looks at
    // it.
    settings.sync();
}

class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_saved_session();
        remove_protected_value("Tarvo.Orvane.Login");
        // Without this a key left by an earlier test, perhaps with changed bytes or mode, would be
        // used again.
        QFile::remove(sys::protection_key_path());
    }
};

const core::UserSession kAlice{"42", "138 0000 0000", "token-alice-Secret"};

TEST_F(SessionStoreTest, RoundTripAndClear)
{
    EXPECT_FALSE(load_saved_session());
    save_saved_session(kAlice);
    const auto loaded = load_saved_session();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, kAlice);
    clear_saved_session();
    EXPECT_FALSE(load_saved_session());
}

TEST_F(SessionStoreTest, EdgeValues)
{
    save_saved_session({"7", "name", ""});
    EXPECT_FALSE(load_saved_session()) << "an empty token is no session";

    save_saved_session({"7", "", "t"});
    {
        // The block ends before the load, so the QSettings destructor has stored the removal by
        // then. A missing display name is read as empty and does not cost the session.
        QSettings settings("Tarvo", "Orvane");
        settings.remove("session_display_name");
    }
    const auto loaded = load_saved_session();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->display_name, "");

    // Either outcome of the write is accepted, refusal or success, as long as nothing can be read
    // back for an empty user name.
    EXPECT_FALSE(write_protected_value("k", "", "x") && read_protected_value("k"));
    EXPECT_FALSE(read_protected_value("k"));
    // An empty secret is a valid value at this level; it is the session that refuses an empty
    // token.
    ASSERT_TRUE(write_protected_value("k", "a", ""));
    EXPECT_EQ(read_protected_value("k"), std::make_pair(QString("a"), QString("")));
    ASSERT_TRUE(write_protected_value("k", "b", "second"));
    EXPECT_EQ(read_protected_value("k"), std::make_pair(QString("b"), QString("second")));
    // SetUp does not know this entry, so the test removes it itself.
    remove_protected_value("k");
}

TEST_F(SessionStoreTest, StoredFormIsEncryptedAndPrivate)
{
    save_saved_session(kAlice);
    ASSERT_TRUE(write_protected_value("Tarvo.Orvane.Login", "alice-account", "pass-Word-123"));
    for (const char* key : {"Tarvo.Orvane.Session", "Tarvo.Orvane.Login"}) {
        const QByteArray stored = raw_entry(key);
        ASSERT_FALSE(stored.isEmpty()) << key;
        const QByteArray decoded = QByteArray::fromBase64(stored);
        // Nonce and tag together take 28 bytes, so anything shorter could not be a sealed value.
        EXPECT_GE(decoded.size(), 28);
        // The length of 3 keeps the NUL after the user id. A bare "42" could turn up by chance in
        // encrypted bytes much more easily.
        for (const QByteArray& secret : {QByteArray("token-alice-Secret"), QByteArray("42\0", 3),
                                        QByteArray("alice-account"), QByteArray("pass-Word-123")})
            EXPECT_FALSE(decoded.contains(secret)) << key;
    }
    EXPECT_EQ(read_protected_value("Tarvo.Orvane.Login"), std::make_pair(QString("alice-account"), QString("pass-Word-123")));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(sys::protection_key_path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const QString folder = QFileInfo(sys::protection_key_path()).path();
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SessionStoreTest, KeyProblemsGiveNoSession)
{
    const QString key_path = sys::protection_key_path();
    // Removing the file first drops its old mode, and the mode is then set to 0600, so that a
    // refused key is refused for its bytes alone. The ASSERT inside leaves only the lambda, not
    // the test.
    auto rewrite_key = [&](const QByteArray& bytes) {
        QFile::remove(key_path);
        QFile file(key_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QFile::setPermissions(key_path, QFile::ReadOwner | QFile::WriteOwner);
    };

    save_saved_session(kAlice);
    // Right size and right mode, so only the decryption itself can fail.
    rewrite_key(QByteArray(32, 'k'));  // another key
    EXPECT_FALSE(load_saved_session());

    save_saved_session(kAlice);  // with the new key
    ASSERT_TRUE(load_saved_session());
    QFile::setPermissions(key_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_FALSE(load_saved_session()) << "a key open to others is not used";
    QFile::setPermissions(key_path, QFile::ReadOwner | QFile::WriteOwner);
    // The same entry loads again once the mode is back, which shows that the refused load did not
    // drop it.
    ASSERT_TRUE(load_saved_session());

    QFile::remove(key_path);
    EXPECT_FALSE(load_saved_session());
    EXPECT_FALSE(QFile::exists(key_path)) << "reading never makes a key";

    save_saved_session(kAlice);
    QByteArray key;
    {
        QFile file(key_path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        key = file.readAll();
    }
    // The key is now 33 bytes long. Putting the 32 original bytes back makes the session readable
    // again, so this failed load dropped nothing either.
    rewrite_key(key + "x");  // wrong size
    EXPECT_FALSE(load_saved_session());
    rewrite_key(key);
    ASSERT_TRUE(load_saved_session());
}

TEST_F(SessionStoreTest, DamagedKeyIsReplacedOnProtectAndTheOldSessionDroppedOnce)
{
    const QString key_path = sys::protection_key_path();
    const QByteArray native = QFile::encodeName(key_path);
    // truncate() also lengthens: 33 adds a zero byte to the 32-byte key. The mode stays 0600 in
    // each round, so the size is the only thing wrong.
    for (const qint64 size : {0, 5, 33}) {
        save_saved_session(kAlice);
        ASSERT_TRUE(load_saved_session());
        ASSERT_EQ(::truncate(native.constData(), size), 0);
        EXPECT_FALSE(load_saved_session()) << size;
        EXPECT_FALSE(raw_entry("Tarvo.Orvane.Session").isEmpty()) << "an unusable key drops nothing";

        // Writing a protected value is what replaces the damaged key. The load above left it as it
        // was.
        ASSERT_TRUE(write_protected_value("Tarvo.Orvane.Login", "alice-account", "pass-Word-123")) << size;
        EXPECT_EQ(read_protected_value("Tarvo.Orvane.Login"),
                  std::make_pair(QString("alice-account"), QString("pass-Word-123")));
        struct stat st {};
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        EXPECT_EQ(st.st_size, 32);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The one file allowed here is the key itself.
        EXPECT_EQ(QDir(QFileInfo(key_path).path()).entryList(QDir::Files).size(), 1) << "no temporary file left";

        // The key is usable again but is not the one the session was sealed with. Now the entry
        // can never be opened, so this load drops it, unlike the load under the damaged key above.
        EXPECT_FALSE(load_saved_session()) << "sealed under the old key";
        EXPECT_TRUE(raw_entry("Tarvo.Orvane.Session").isEmpty()) << "dropped";
        EXPECT_FALSE(load_saved_session());
        save_saved_session(kAlice);
        EXPECT_TRUE(load_saved_session());
    }
}

TEST_F(SessionStoreTest, KeyOfAnotherOwnerOrOpenToOthersIsNeverReplaced)
{
    const QString key_path = sys::protection_key_path();
    const QByteArray native = QFile::encodeName(key_path);
    save_saved_session(kAlice);
    // An empty key of mode 0600 would be replaced, as the test before shows, so here it is the
    // mode 0640 that makes the write fail.
    ASSERT_EQ(::truncate(native.constData(), 0), 0);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    EXPECT_FALSE(write_protected_value("Tarvo.Orvane.Login", "a", "b"));
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (::geteuid() == 0) {
        // The mode is put right before the owner is changed, which leaves the owner as the only
        // reason to refuse. Giving a file away needs root, hence the check.
        ASSERT_EQ(::chmod(native.constData(), 0600), 0);
        ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
        EXPECT_FALSE(write_protected_value("Tarvo.Orvane.Login", "a", "b"));
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_size, 0);
    }
}

// A key folder of ours opened to others (a chmod, a restored backup) is
// narrowed back to 0700 by the next save, and the saved sign-in works again.
TEST_F(SessionStoreTest, AKeyFolderOpenToOthersIsMadePrivateAgain)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(sys::protection_key_path()).path());
    const core::UserSession bob {"43", "139 0000 0000", "token-bob-Secret"};
    // Each mode gives group or others at least one bit; 0701 gives just a single execute bit.
    for (const mode_t mode : {0755, 0750, 0701, 0777}) {
        SCOPED_TRACE(mode);
        save_saved_session(kAlice);
        ASSERT_EQ(::chmod(folder.constData(), mode), 0);
        // A different user is saved than before the chmod, so the load below proves that this save
        // worked and not just the earlier one.
        save_saved_session(bob);
        struct stat st {};
        ASSERT_EQ(::stat(folder.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(load_saved_session(), bob);
    }
}

TEST_F(SessionStoreTest, DamagedStoredValuesGiveNothing)
{
    save_saved_session(kAlice);
    QByteArray sealed = QByteArray::fromBase64(raw_entry("Tarvo.Orvane.Session"));
    ASSERT_FALSE(sealed.isEmpty());
    QByteArray flipped = sealed;
    // One changed bit is enough: the tag no longer matches and the whole value is refused.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    const QByteArray cases[] = {
        flipped.toBase64(),
        sealed.left(sealed.size() - 1).toBase64(),  // bad tag
        QByteArray(27, 'a').toBase64(),             // shorter than nonce and tag
        QByteArray("not base64 !!"),
        QByteArray(),
        QByteArray("NDIAdG9rZW4="),  // plain Base64 of "42\0token"
    };
    for (const QByteArray& value : cases) {
        set_raw("Tarvo.Orvane.Session", value);
        EXPECT_FALSE(read_protected_value("Tarvo.Orvane.Session")) << value.constData();
        EXPECT_FALSE(load_saved_session()) << value.constData();
    }
}

TEST_F(SessionStoreTest, TokenNeverLoadsUnderAnotherUser)
{
    save_saved_session(kAlice);
    // Protection fails for the next save: the key is open to others.
    const QString key = sys::protection_key_path();
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    save_saved_session({"99", "bob", "token-bob"});
    // The key is made usable again before the checks, so an older entry, had it stayed, could be
    // opened next to the new user id.
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_TRUE(raw_entry("Tarvo.Orvane.Session").isEmpty()) << "the older entry is gone";
    EXPECT_FALSE(load_saved_session());

    // An entry sealed for another user id never loads under this one.
    save_saved_session(kAlice);
    {
        QSettings settings("Tarvo", "Orvane");
        settings.setValue("session_user_id", "99");
    }
    // The sealed entry still holds "42" while the settings say "99", and the two have to agree.
    EXPECT_FALSE(load_saved_session());
}

}  // namespace
