#include "sys/protected_data.h"

#include "sys/win_error.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::sys {
namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

QString key_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tarvo/protection");
}

bool private_to_us(const struct stat& st)
{
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The folder exists (made 0700 when new) and nobody else can enter it.
bool ensure_key_folder(bool create)
{
    const QString folder = key_folder();
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (!create)
            return false;
        QDir().mkpath(QFileInfo(folder).path());
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(path.constData(), &st) != 0)
            return false;
    }
    return S_ISDIR(st.st_mode) && private_to_us(st);
}

enum class KeyFile { Usable, Missing, Damaged, Refused };

// Reads the key file; `Damaged` is a regular file of ours, private, whose
// size is not a key's (an interrupted write, a full disk).
KeyFile read_key_file(QByteArray* key, qint64* damaged_size = nullptr)
{
    if (!ensure_key_folder(false))
        return QFileInfo::exists(key_folder()) ? KeyFile::Refused : KeyFile::Missing;
    const QByteArray path = QFile::encodeName(protection_key_path());
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? KeyFile::Missing : KeyFile::Refused;
    struct stat st {};
    KeyFile result = KeyFile::Refused;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && private_to_us(st)) {
        if (st.st_size != kKeySize) {
            result = KeyFile::Damaged;
            if (damaged_size)
                *damaged_size = st.st_size;
        } else {
            char bytes[kKeySize];
            if (::read(fd, bytes, kKeySize) == kKeySize) {
                *key = QByteArray(bytes, kKeySize);
                result = KeyFile::Usable;
            }
            OPENSSL_cleanse(bytes, sizeof bytes);  // no copy of the key left on the stack
        }
    }
    ::close(fd);
    return result;
}

std::optional<QByteArray> read_key()
{
    QByteArray key;
    if (read_key_file(&key) != KeyFile::Usable)
        return std::nullopt;
    return key;
}

bool write_fully(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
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
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray key(kKeySize, '\0');
    const bool written = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) == 1
        && ::fchmod(fd, 0600) == 0 && write_fully(fd, key) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return std::nullopt;
    }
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
    switch (read_key_file(&existing, &damaged_size)) {
    case KeyFile::Usable:
        return existing;
    case KeyFile::Refused:
        return std::nullopt;
    case KeyFile::Damaged: {
        std::optional<QByteArray> key = replace_damaged_key();
        qInfo().noquote() << "[session] protection key damaged size=" << damaged_size
                          << "replaced=" << (key ? 1 : 0);
        return key;
    }
    case KeyFile::Missing:
        break;
    }
    if (!ensure_key_folder(true))
        return std::nullopt;
    const QByteArray path = QFile::encodeName(protection_key_path());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? read_key() : std::nullopt;  // another writer won the race
    QByteArray key(kKeySize, '\0');
    bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) == 1 && write_fully(fd, key)
        && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.constData());
        return std::nullopt;
    }
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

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
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    if (RAND_bytes(bytes(out), kNonceSize) != 1)
        return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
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
    if (protected_bytes.size() < kNonceSize + kTagSize) {
        set_last_error(kInvalidData);
        return std::nullopt;
    }
    const std::optional<QByteArray> key = read_key();
    if (!key) {
        set_last_error(kAccessDenied);
        return std::nullopt;
    }
    const int cipher_size = protected_bytes.size() - kNonceSize - kTagSize;
    QByteArray plain(cipher_size, '\0');
    QByteArray tag = protected_bytes.right(kTagSize);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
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
