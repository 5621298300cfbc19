#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

namespace orvane::update {

// What a package file on disk holds: its size and the lower-case hexadecimal
// SHA-256 of its bytes. `readable` is false when it could not be read to
// its end (or the read was cancelled).
struct PackageDigest {
    bool readable = false;
    std::int64_t size = 0;
    QByteArray sha256;
};

// Reads the file in blocks, never all of it at once; stops early, unreadable,
// once *cancelled becomes true. Blocking: callers off the user-interface
// thread only.
PackageDigest digest_package_file(const QString& path, const std::atomic<bool>* cancelled = nullptr);

// Why the file does not match an expected size and digest ("missing",
// "size <actual>/<expected>", "digest"); empty when it matches.
QString package_mismatch(const PackageDigest& digest, std::int64_t size, const QByteArray& sha256);

}  // namespace orvane::update
