#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace orvane::platform {

// Byte layout of a journal folder: "runtime-events-v1.cursor" holds the
// committed end of "runtime-events-v1.data", an append-only run of records
// `u32 n | n bytes of compact JSON | SHA-256 of those bytes`.
namespace journal_format {
inline constexpr char kDataFile[] = "runtime-events-v1.data";
inline constexpr char kCursorFile[] = "runtime-events-v1.cursor";
inline constexpr char kCursorMagic[4] = {'D', 'R', 'J', '1'};
inline constexpr std::uint32_t kCursorVersion = 1;
inline constexpr std::int64_t kCursorSize = 16;
inline constexpr std::int64_t kGrowStep = 4194304;
inline constexpr std::int64_t kMaxPayload = 262144;
inline constexpr std::int64_t kMaxEventText = 8192;
inline constexpr std::int64_t kDigestSize = 32;
inline constexpr std::int64_t kMaxRecord = 4 + kMaxPayload + kDigestSize;
}  // namespace journal_format

// The open journal of one folder. Writers map the data file; readers only
// read it. The committed end is touched only with 64-bit atomics on the
// shared cursor mapping.
class RuntimeJournalFiles {
public:
    ~RuntimeJournalFiles();
    RuntimeJournalFiles(const RuntimeJournalFiles&) = delete;
    RuntimeJournalFiles& operator=(const RuntimeJournalFiles&) = delete;

    // Grows the writable mapping (and the file, never shrinking it) to the
    // next 4 MiB multiple at or above `length`. Keeps the old one on failure.
    // The grown part takes no space until reserved.
    bool ensure_mapped(std::int64_t length);
    // Reserves the space of bytes [offset, offset + length) of the data
    // file; every store through the view goes to a reserved range, so a
    // full disk fails the append (112) instead of raising SIGBUS.
    bool reserve(std::int64_t offset, std::int64_t length);

    std::int64_t committed_end() const;
    // Publishes bytes already copied below `end`: full fence, then exchange.
    void publish(std::int64_t end);

    unsigned char* data_view() const { return data_view_; }
    std::int64_t mapped_length() const { return mapped_length_; }
    int data_fd() const { return data_fd_; }

private:
    friend std::unique_ptr<RuntimeJournalFiles> open_runtime_journal(const QString&, bool);
    RuntimeJournalFiles() = default;
    std::int64_t* committed_word() const;

    int data_fd_ = -1;
    int cursor_fd_ = -1;
    unsigned char* cursor_view_ = nullptr;
    unsigned char* data_view_ = nullptr;
    std::int64_t mapped_length_ = 0;
};

// Opens (and with `create`, initialises) the journal files of `folder`.
// Null when the files are missing, inconsistent or cannot be mapped.
std::unique_ptr<RuntimeJournalFiles> open_runtime_journal(const QString& folder, bool create);

}  // namespace orvane::platform
