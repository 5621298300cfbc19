/*
 * Formats text and numbers into a caller's buffer. Numbers are built backwards in a small stack
 * array, reversed, and handed to the counted text(), which asks reserve() for room before it
 * writes. Once an append fails, ok_ stays false and later appends write nothing, so a caller can
 * chain them and check ok() once at the end. utc_from_epoch() is independent of the writer and
 * uses integer arithmetic alone.
 */
#include "app/diagnostics/fixed_writer.h"

namespace orvane::platform {

FixedWriter::FixedWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity)
{
    // With no capacity there is no room even for the NUL, so the buffer is left untouched.
    if (capacity_ == 0)
        ok_ = false;
    else
        buffer_[0] = '\0';
}

bool FixedWriter::reserve(std::size_t n)
{
    // The comparison keeps one byte for the NUL: with capacity 8 and length 5, two more characters
    // fit and three do not.
    if (!ok_ || length_ + n >= capacity_) {
        ok_ = false;
        return false;
    }
    return true;
}

FixedWriter& FixedWriter::text(const char* s, std::size_t n)
{
    if (!reserve(n))
        return *this;
    for (std::size_t i = 0; i < n; ++i)
        buffer_[length_ + i] = s[i];
    length_ += n;
    buffer_[length_] = '\0';
    return *this;
}

FixedWriter& FixedWriter::text(const char* s)
{
    std::size_t n = 0;
    while (s[n])
        ++n;
    return text(s, n);
}

FixedWriter& FixedWriter::hex(std::uint64_t value, int min_digits, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[16];
    int n = 0;
    // The body runs at least once, so zero gives "0"; 64 bits need at most 16 hex digits.
    do {
        tmp[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < min_digits && n < 16)
        tmp[n++] = '0';
    char out[16];
    for (int i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return text(out, static_cast<std::size_t>(n));
}

FixedWriter& FixedWriter::udec(std::uint64_t value, int min_digits)
{
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < min_digits && n < 20)
        tmp[n++] = '0';
    char out[20];
    for (int i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return text(out, static_cast<std::size_t>(n));
}

FixedWriter& FixedWriter::sdec(std::int64_t value)
{
    if (value >= 0)
        return udec(static_cast<std::uint64_t>(value));
    const std::size_t before = length_;
    text("-", 1);
    // The negation is done unsigned because the lowest 64-bit value has no positive signed
    // counterpart.
    udec(0 - static_cast<std::uint64_t>(value));
    // When the sign fitted but the digits did not, the sign is taken back, so no lone "-" remains.
    if (!ok_ && length_ != before) {
        length_ = before;
        buffer_[length_] = '\0';
    }
    return *this;
}

UtcTime utc_from_epoch(std::int64_t seconds)
{
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so -1 gives day 0 and rest -1; this turns it into day -1 and
    // rest 86399, which is 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to civil date (H. Hinnant's algorithm).
    const std::int64_t z = days + 719468;
    // Years are counted from 1 March here, which puts the leap day last. Day 0 gives z 719468, era
    // 4, yoe 369, doy 306 and mp 10, hence 1 January 1970.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return UtcTime {static_cast<unsigned>(y), static_cast<unsigned>(m), static_cast<unsigned>(d),
                    static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                    static_cast<unsigned>(rest % 60)};
}

}  // namespace orvane::platform
