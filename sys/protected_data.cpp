/*
 * Encrypts small values with AES-256-GCM under a per-user key kept in a private file. Protecting a
 * value reads that key, creating it when missing and replacing it when its size is wrong;
 * unprotecting only reads it, since a new key could not open old data. Each use checks the folder
 * and then the key file for type, owner and rights before the key is accepted. The output is
 * nonce, ciphertext and tag in one array, and the description must be the same on both sides.
 */
#include "sys/protected_data.h"

#include "sys/runtime_dir.h"
#include "sys/win_error.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::sys {
namespace {

// Sizes in bytes; 32 is the key length AES-256 requires. Changing the nonce or tag size changes
// the stored layout and makes earlier values unreadable.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

QString key_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tarvo/protection");
}

bool private_to_us(const struct stat& st)
{
    // Mask 077 covers all group and other rights: 0600 and 0700 pass, 0640 does not.
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

QString mode_text(mode_t mode)
{
    // The mask drops the file-type bits, and the rest is padded to three octal digits: a regular
    // file with rights 0640 prints as 0640.
    return QStringLiteral("0%1").arg(mode & 07777, 3, 8, QLatin1Char('0'));
}

// Why a folder or file of the key is not used, for the log: never the
// key itself.
QString refusal(const char* what, const struct stat& st)
{
    if (st.st_uid != geteuid())
        return QStringLiteral("%1 owned by uid %2").arg(QLatin1String(what)).arg(st.st_uid);
    return QStringLiteral("%1 open to others mode %2").arg(QLatin1String(what), mode_text(st.st_mode));
}

enum class KeyFolder { Private, Missing, Refused };

// The key folder as a real folder of ours that nobody else can enter: made
// 0700 when new (only with `create`); one of ours with other rights (a
// chmod, a copy) gets them taken away, as the runtime folder does. A link,
// a file or another user's folder is refused and left alone.
KeyFolder key_folder_state(bool create, QString* reason)
{
    const QString folder = key_folder();
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // lstat() looks at the link itself, so a link in the folder's place counts as present and is
    // not taken for a missing folder.
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT) {
            *reason = QStringLiteral("key folder not readable errno %1").arg(errno);
            return KeyFolder::Refused;
        }
        if (!create)
            return KeyFolder::Missing;
        // Makes the parent folders only; the key folder itself is left to make_private_folder(),
        // which also decides whether an existing one can be used.
        QDir().mkpath(QFileInfo(folder).path());
    }
    if (make_private_folder(path.toStdString()))
        return KeyFolder::Private;
    // Looked up again because st is from before the attempt, and is still empty if the folder was
    // missing then.
    if (::lstat(path.constData(), &st) != 0)
        *reason = QStringLiteral("key folder not created error %1").arg(last_error());
    else if (!S_ISDIR(st.st_mode))
        *reason = QStringLiteral("key folder is not a folder");
    else
        *reason = refusal("key folder", st);
    return KeyFolder::Refused;
}

enum class KeyFile { Usable, Missing, Damaged, Refused };

// Reads the key file; `Damaged` is a regular file of ours, private, whose
// size is not a key's (an interrupted write, a full disk).
KeyFile read_key_file(QByteArray* key, qint64* damaged_size = nullptr, QString* reason = nullptr)
{
    QString ignored;
    // Lets the code below write a reason whether or not the caller asked for one.
    QString& why = reason ? *reason : ignored;
    switch (key_folder_state(false, &why)) {
    case KeyFolder::Missing:
        return KeyFile::Missing;
    case KeyFolder::Refused:
        return KeyFile::Refused;
    case KeyFolder::Private:
        break;
    }
    const QByteArray path = QFile::encodeName(protection_key_path());
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a key that is truly absent counts as Missing, the state that leads to a new one. A
        // symbolic link fails to open with ELOOP and ends up Refused.
        if (errno == ENOENT)
            return KeyFile::Missing;
        why = QStringLiteral("key not readable errno %1").arg(errno);
        return KeyFile::Refused;
    }
    struct stat st {};
    // Branches that set only a reason leave the result Refused.
    KeyFile result = KeyFile::Refused;
    // The checks use the open descriptor, so they concern the very file that is read below, even
    // if the path is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = QStringLiteral("key is not a file");
    } else if (!private_to_us(st)) {
        why = refusal("key", st);
    } else if (st.st_size != kKeySize) {
        // Reached only for a private regular file of ours, so a key that fails those checks is
        // never replaced. Sizes 0, 31 and 33 all count as damaged.
        result = KeyFile::Damaged;
        if (damaged_size)
            *damaged_size = st.st_size;
    } else {
        char bytes[kKeySize];
        // A failed or short read of a 32-byte file stays Refused, not Damaged, so a passing read
        // error does not cost the user an intact key.
        if (::read(fd, bytes, kKeySize) == kKeySize) {
            *key = QByteArray(bytes, kKeySize);
            result = KeyFile::Usable;
        } else {
            why = QStringLiteral("key not readable");
        }
        OPENSSL_cleanse(bytes, sizeof bytes);  // no copy of the key left on the stack
    }
    ::close(fd);
    return result;
}

// Saving stays off while the key or its folder is refused: said once per
// run, with the reason, so that it can be told from a lost session.
void log_refusal_once(const QString& reason)
{
    static std::atomic<bool> logged {false};
    // exchange() returns the earlier value, so of several threads arriving together just one logs.
    if (!logged.exchange(true))
        qWarning().noquote() << "[session] protected value not saved reason=" << reason;
}

std::optional<QByteArray> read_key()
{
    QByteArray key;
    // A damaged or missing key gives nothing here and is left as it is; only read_or_create_key()
    // makes keys.
    if (read_key_file(&key) != KeyFile::Usable)
        return std::nullopt;
    return key;
}

bool write_fully(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // Goes on after a partial write: if 20 of 32 bytes were taken, the next call starts at
        // byte 20 and asks for 12.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 also ends the loop, which would otherwise spin without progress.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A fresh key in a private temporary file beside the damaged one, synced,
// then renamed over it: no reader ever sees a short key again.
std::optional<QByteArray> replace_damaged_key()
{
    const QByteArray path = QFile::encodeName(protection_key_path());
    // In the key's own folder, so the rename stays within one file system and is atomic.
    // mkostemp() writes the chosen name back into this buffer, which the rename and the unlink
    // then use.
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray key(kKeySize, '\0');
    // The sync must succeed before the rename; otherwise a power loss could leave the key's name
    // on a file whose bytes never reached the disk.
    const bool written = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) == 1
        && ::fchmod(fd, 0600) == 0 && write_fully(fd, key) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return std::nullopt;
    }
    // Syncing the folder makes the rename itself durable. It is best effort: the new key is
    // already in place if this fails.
    const int folder = ::open(QFile::encodeName(key_folder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return key;
}

std::optional<QByteArray> read_or_create_key()
{
    QByteArray existing;
    qint64 damaged_size = 0;
    QString reason;
    switch (read_key_file(&existing, &damaged_size, &reason)) {
    case KeyFile::Usable:
        return existing;
    case KeyFile::Refused:
        log_refusal_once(reason);
        return std::nullopt;
    case KeyFile::Damaged: {
        // Values protected under the lost key stay unreadable; the new key serves those saved from
        // now on.
        std::optional<QByteArray> key = replace_damaged_key();
        qInfo().noquote() << "[session] protection key damaged size=" << damaged_size
                          << "replaced=" << (key ? 1 : 0);
        return key;
    }
    case KeyFile::Missing:
        break;
    }
    // Checked again with creation allowed, as the key may be missing because its folder is.
    if (key_folder_state(true, &reason) != KeyFolder::Private) {
        log_refusal_once(reason);
        return std::nullopt;
    }
    const QByteArray path = QFile::encodeName(protection_key_path());
    // O_EXCL lets just one process create the file, so a key that another has just made is not
    // overwritten.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? read_key() : std::nullopt;  // another writer won the race
    QByteArray key(kKeySize, '\0');
    bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) == 1 && write_fully(fd, key)
        && ::fsync(fd) == 0;
    ::close(fd);
    // An incomplete key file is removed, so that the next call finds it missing and starts afresh.
    if (!ok) {
        ::unlink(path.constData());
        return std::nullopt;
    }
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The const overload only reads; the other calls data(), which gives the array its own copy of the
// bytes if they are shared.
auto bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }
auto bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }

}  // namespace

QString protection_key_path()
{
    return key_folder() + QStringLiteral("/user.key");
}

std::optional<QByteArray> protect_data(const QByteArray& plain, const QByteArray& description)
{
    const std::optional<QByteArray> key = read_or_create_key();
    if (!key)
        return std::nullopt;
    // 100 plain bytes give 12 + 100 + 16 = 128, and an empty value gives 28.
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    // A fresh nonce for each value, stored in front so that unprotect_data() can read it back. GCM
    // loses its protection if a nonce repeats under the same key.
    if (RAND_bytes(bytes(out), kNonceSize) != 1)
        return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    // The order matters: the cipher, then the nonce length, then key and nonce together. The
    // update with a null output feeds the description in as authenticated data, which is covered
    // by the tag but not stored. The tag exists only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*key), bytes(out)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(description), description.size()) != 1
        || EVP_EncryptUpdate(ctx.get(), bytes(out) + kNonceSize, &length, bytes(plain), plain.size()) != 1
        || EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kNonceSize + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(out) + kNonceSize + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> unprotect_data(const QByteArray& protected_bytes, const QByteArray& description)
{
    // Anything under 28 bytes cannot hold a nonce and a tag, and would make cipher_size negative.
    // Exactly 28 is an empty value.
    if (protected_bytes.size() < kNonceSize + kTagSize) {
        set_last_error(kInvalidData);
        return std::nullopt;
    }
    const std::optional<QByteArray> key = read_key();
    if (!key) {
        // A key that cannot be used gets a different code from damaged data, so callers can tell
        // the two apart.
        set_last_error(kAccessDenied);
        return std::nullopt;
    }
    const int cipher_size = protected_bytes.size() - kNonceSize - kTagSize;
    QByteArray plain(cipher_size, '\0');
    QByteArray tag = protected_bytes.right(kTagSize);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    // The tag has to be set before the final step, which compares it. A changed byte, another key
    // or another description fails there with kInvalidData, and the bytes already decrypted into
    // plain are not returned.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*key), bytes(protected_bytes)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(description), description.size()) != 1
        || EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, bytes(protected_bytes) + kNonceSize, cipher_size) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &length) != 1) {
        set_last_error(kInvalidData);
        return std::nullopt;
    }
    set_last_error(kSuccess);
    return plain;
}

}  // namespace orvane::sys
