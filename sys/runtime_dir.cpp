/*
 * Turns object names into file paths inside a folder private to the effective user. object_path
 * gets the folder from runtime_dir, which creates or checks it on each call through
 * make_private_folder, then appends the encoded name and the kind. Failures come back as false or
 * an empty string, with the reason in last error.
 */
#include "sys/runtime_dir.h"

#include "sys/win_error.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::sys {

bool make_private_folder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        set_last_error(win_error_from_errno(errno));
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link planted under this name fails the directory
    // test below, even if it points to a folder of this user.
    if (::lstat(path.c_str(), &st) != 0) {
        set_last_error(win_error_from_errno(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        set_last_error(kAccessDenied);
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        set_last_error(kAccessDenied);
        return false;
    }
    return true;
}

namespace {

// Bytes outside the safe set become %XX, so "Local\a/b" gives "a%2Fb", and a leading dot is
// escaped, which rules out "." and "..".
std::string encode_name(const std::string& name)
{
    std::string body = name;
    // The session namespaces have no meaning here: one folder per user.
    for (const char* prefix : {"Local\\", "Global\\", "Session\\"}) {
        const std::string p(prefix);
        if (body.compare(0, p.size(), p) == 0) {
            body = body.substr(p.size());
            break;
        }
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : body) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                          || c == '-' || c == '_' || (c == '.' && !out.empty());
        if (safe) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    if (out.empty())
        out = "%";
    // The cut form has 96 + 1 + 64 = 161 characters; "~" is otherwise escaped, so it cannot equal
    // an uncut name.
    if (out.size() > 160)
        out = out.substr(0, 96) + "~" + sha256_hex(body);
    return out;
}

}  // namespace

std::string sha256_hex(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string runtime_dir()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string dir;
    if (xdg && *xdg && xdg[0] == '/') {
        dir = std::string(xdg) + "/orvane";
    } else {
        dir = "/tmp/orvane-" + std::to_string(::geteuid());
    }
    if (!make_private_folder(dir))
        return {};
    return dir;
}

std::string object_path(const std::string& name, const char* kind)
{
    if (name.empty()) {
        set_last_error(kInvalidParameter);
        return {};
    }
    const std::string dir = runtime_dir();
    if (dir.empty())
        return {};
    // kind is appended unescaped, after the length cut.
    return dir + "/" + encode_name(name) + kind;
}

}  // namespace orvane::sys
