#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::platform {

// A formatter over a caller's fixed buffer for code that runs in a signal
// handler: no allocation, no locale, no stdio. The text always stays
// NUL-terminated; an append that does not fit marks the writer failed and
// leaves the text as it was before that append.
class FixedWriter {
public:
    FixedWriter(char* buffer, std::size_t capacity);

    FixedWriter& text(const char* s);
    FixedWriter& text(const char* s, std::size_t n);
    FixedWriter& hex(std::uint64_t value, int min_digits = 1, bool upper = false);
    FixedWriter& udec(std::uint64_t value, int min_digits = 1);
    FixedWriter& sdec(std::int64_t value);

    bool ok() const { return ok_; }
    std::size_t size() const { return length_; }
    const char* data() const { return buffer_; }

private:
    bool reserve(std::size_t n);

    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool ok_ = true;
};

struct UtcTime {
    unsigned year, month, day, hour, minute, second;
};
// Seconds since 1970-01-01 to a UTC calendar time (proleptic Gregorian).
UtcTime utc_from_epoch(std::int64_t seconds);

}  // namespace orvane::platform
