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

class MappedRecord {
public:
    ~MappedRecord();
    MappedRecord(const MappedRecord&) = delete;
    MappedRecord& operator=(const MappedRecord&) = delete;

    std::uint32_t capacity() const;
    std::uint64_t generation() const;
    // Writes `content` into the slot that is not current, then publishes it.
    // False when it does not fit.
    bool write(const QByteArray& content);

private:
    friend std::shared_ptr<MappedRecord> open_mapped_record(const QString&, bool, std::uint32_t);
    friend QByteArray read_mapped_record(const MappedRecord&);
    MappedRecord() = default;

    int fd_ = -1;
    unsigned char* view_ = nullptr;
    std::int64_t length_ = 0;
};

// Opens (once per path for the life of the process) a record file. With
// `create`, a missing or empty file is made with `capacity`.
std::shared_ptr<MappedRecord> open_mapped_record(const QString& path, bool create, std::uint32_t capacity);

// The current slot's bytes; empty for generation 0 or a damaged slot.
QByteArray read_mapped_record(const MappedRecord& record);

}  // namespace orvane::platform
