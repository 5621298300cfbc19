#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

namespace orvane::platform {

// One aggregate record file "event-<hex>.record": a 128-byte header and two
// equal slots. The slot named by the generation's lowest bit is current;
// a write goes to the other slot and then raises the generation.
namespace record_format {
inline constexpr char kMagic[4] = {'D', 'R', 'G', '2'};
inline constexpr std::int64_t kHeaderSize = 128;
inline constexpr std::uint32_t kSmallCapacity = 65536;
inline constexpr std::uint32_t kLargeCapacity = 262144;
inline constexpr std::int64_t file_length(std::uint32_t capacity) { return kHeaderSize + 2 * std::int64_t(capacity); }
}  // namespace record_format

// Why a record file could not be used. Empty: the file holds nothing yet
// (length 0, or generation 0). Damaged: the file is there but is no sound
// record (too short, wrong magic, capacity or length, or a current slot
// whose digest does not match). Busy: the folder's record lock was not
// taken. Failed: the file could not be opened, mapped or given its space.
enum class RecordStatus { Ok, Empty, Missing, Busy, Damaged, Failed };

class MappedRecord {
public:
    ~MappedRecord();
    MappedRecord(const MappedRecord&) = delete;
    MappedRecord& operator=(const MappedRecord&) = delete;

    std::uint32_t capacity() const;
    std::uint64_t generation() const;
    // Writes `content` into the slot that is not current, then publishes it.
    // The pages it writes get their space first. False when it does not fit
    // or the disk is full (last error 112); the current slot stays as it was.
    // The file's modification time becomes the time of this write.
    bool write(const QByteArray& content);

private:
    friend std::shared_ptr<MappedRecord> open_mapped_record(const QString&, bool, std::uint32_t, RecordStatus*);
    friend QByteArray read_mapped_record(const MappedRecord&, RecordStatus*);
    MappedRecord() = default;
    bool sound() const;

    int fd_ = -1;
    unsigned char* view_ = nullptr;
    std::int64_t length_ = 0;
};

// Opens (once per path for the life of the process) a record file. With
// `create`, a missing or empty file is made with `capacity`: full length,
// but only its header takes space until slots are written. A cached
// record is checked again on every open: one damaged since (its header
// overwritten, the file cut short) is dropped from the cache and reported
// Damaged.
std::shared_ptr<MappedRecord> open_mapped_record(const QString& path, bool create, std::uint32_t capacity,
                                                 RecordStatus* status = nullptr);

// Drops a path from the cache (before the file is moved or removed).
void forget_mapped_record(const QString& path);

// The current slot's bytes; empty for generation 0 (status Empty) or a
// damaged slot (status Damaged).
QByteArray read_mapped_record(const MappedRecord& record, RecordStatus* status = nullptr);

}  // namespace orvane::platform
