#pragma once

// Shared by the fuzz targets: the input as Qt types, and property checks
// that stop the run (libFuzzer and the replay driver both report an abort
// as a crash, with the input kept).
#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                        \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)

namespace orvane::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

inline QJsonDocument json(const std::uint8_t* data, std::size_t size)
{
    return QJsonDocument::fromJson(bytes(data, size));
}

// True when the bytes are valid UTF-8 (Qt's decoder round-trips them).
inline bool valid_utf8(const QByteArray& in)
{
    return QString::fromUtf8(in).toUtf8() == in;
}

}  // namespace orvane::fuzz
