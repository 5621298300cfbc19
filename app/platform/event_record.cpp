/*
 * Keeps each record file as a shared memory mapping, cached per path, and reads and replaces its
 * content through two alternating slots. A write fills the slot that is not current, then its size
 * and digest, and raises the generation last, so a write that stops earlier leaves the former
 * content current. A read picks the slot from the generation and checks its digest. The cache
 * mutex covers only opening and forgetting: two writers on one record at once would choose the
 * same slot, so callers have to serialise them.
 */
#include "app/platform/event_record.h"

#include "sys/file_space.h"
#include "sys/win_error.h"

#include <QCryptographicHash>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

using namespace record_format;

namespace {

// Header layout: magic at 0, capacity at 4, generation at 8, two 4-byte sizes at 16 and 20, two
// 32-byte digests at 24 and 56. It ends at byte 88, within the 128 reserved.
constexpr std::int64_t kGenerationOffset = 8;
constexpr std::int64_t kSizeOffset = 16;
constexpr std::int64_t kDigestOffset = 24;

struct RecordCache {
    std::mutex lock;
    // Shared ownership lets a caller go on using a mapping after its path has left the cache.
    std::map<QString, std::shared_ptr<MappedRecord>> records;
};

RecordCache& cache()
{
    static RecordCache c;
    return c;
}

QByteArray sha256(const char* data, int size)
{
    // fromRawData does not copy, so the bytes must stay mapped until the hash is done.
    return QCryptographicHash::hash(QByteArray::fromRawData(data, size), QCryptographicHash::Sha256);
}

}  // namespace

MappedRecord::~MappedRecord()
{
    // Also runs for a record whose opening failed halfway, so the view or the descriptor may be
    // unset.
    if (view_)
        ::munmap(view_, static_cast<std::size_t>(length_));
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint32_t MappedRecord::capacity() const
{
    std::uint32_t c = 0;
    std::memcpy(&c, view_ + 4, 4);
    return c;
}

std::uint64_t MappedRecord::generation() const
{
    return __atomic_load_n(reinterpret_cast<std::uint64_t*>(view_ + kGenerationOffset), __ATOMIC_SEQ_CST);
}

bool MappedRecord::write(const QByteArray& content)
{
    const std::uint32_t cap = capacity();
    if (content.size() > static_cast<qint64>(cap))
        return false;
    const std::uint64_t gen = generation();
    // Generation 6 has slot 0 current, so this picks slot 1, and generation 7 then names slot 1.
    // The first write, at generation 0, also goes to slot 1.
    const std::uint32_t slot = 1 - static_cast<std::uint32_t>(gen & 1);
    // With a capacity of 65536, slot 0 starts at 128 and slot 1 at 65664.
    const std::int64_t start = kHeaderSize + std::int64_t(slot) * cap;
    // Only the pages written take space, so a record holding a few
    // kilobytes does not take half a megabyte; never a store into a page
    // that has none.
    if (!sys::reserve_file_space(fd_, start, content.size()))
        return false;
    std::memcpy(view_ + start, content.constData(), static_cast<std::size_t>(content.size()));
    const std::uint32_t size = static_cast<std::uint32_t>(content.size());
    std::memcpy(view_ + kSizeOffset + 4 * slot, &size, 4);
    const QByteArray digest = sha256(content.constData(), content.size());
    std::memcpy(view_ + kDigestOffset + 32 * slot, digest.constData(), 32);
    // Content, size and digest must be in place before the new generation is visible; otherwise a
    // reader could select a slot that is still half written.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(view_ + kGenerationOffset), gen + 1, __ATOMIC_SEQ_CST);
    // Stores through a mapping do not reliably move the modification time;
    // the folder's cap drops the records written longest ago first.
    timespec now[2] {};
    ::clock_gettime(CLOCK_REALTIME, &now[0]);
    now[1] = now[0];
    ::futimens(fd_, now);
    return true;
}

// The header still describes a record of the file's length.
bool MappedRecord::sound() const
{
    struct stat st {};
    // The length is checked before the header is read, because touching a mapped page beyond the
    // end of a shortened file raises SIGBUS.
    if (::fstat(fd_, &st) != 0 || st.st_size != length_)
        return false;
    const std::uint32_t cap = capacity();
    // Ties the stored capacity to the real length: 65536 requires exactly 131200 bytes, so both
    // slots lie inside the mapping.
    return std::memcmp(view_, kMagic, 4) == 0 && (cap == kSmallCapacity || cap == kLargeCapacity)
           && length_ == file_length(cap);
}

std::shared_ptr<MappedRecord> open_mapped_record(const QString& path, bool create, std::uint32_t capacity,
                                                 RecordStatus* status)
{
    RecordStatus ignored;
    RecordStatus& result = status ? *status : ignored;
    RecordCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const auto it = c.records.find(path);
    if (it != c.records.end()) {
        // On a cache hit `create` and `capacity` play no part; the record keeps the capacity it
        // was made with.
        if (it->second->sound()) {
            result = RecordStatus::Ok;
            return it->second;
        }
        c.records.erase(it);
        result = RecordStatus::Damaged;
        return nullptr;
    }

    // Preset for the early returns below; the more specific outcomes overwrite it.
    result = RecordStatus::Failed;
    const QByteArray native = QFile::encodeName(path);
    int flags = O_RDWR | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    std::shared_ptr<MappedRecord> record(new MappedRecord);
    do {
        record->fd_ = ::open(native.constData(), flags, 0600);
    } while (record->fd_ < 0 && errno == EINTR);
    if (record->fd_ < 0) {
        if (errno == ENOENT)
            result = RecordStatus::Missing;
        sys::set_last_error(sys::win_error_from_errno(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(record->fd_, &st) != 0)
        return nullptr;
    std::int64_t length = st.st_size;
    const bool fresh = length == 0;
    if (fresh) {
        if (!create) {
            result = RecordStatus::Empty;
            return nullptr;
        }
        if (capacity != kSmallCapacity && capacity != kLargeCapacity)
            return nullptr;
        length = file_length(capacity);
        // Full length at once (readers check it), space for the header only.
        if (::ftruncate(record->fd_, static_cast<off_t>(length)) != 0
            || !sys::reserve_file_space(record->fd_, 0, kHeaderSize)) {
            // Saved now because the ftruncate below may change errno.
            const int error = errno;
            // Leave an empty file, which the next try initialises again.
            ::ftruncate(record->fd_, 0);
            sys::set_last_error(sys::win_error_from_errno(error));
            return nullptr;
        }
    }
    // sound() reads the header through the mapping, so a file too short to hold one must be turned
    // away first.
    if (length < kHeaderSize) {
        result = RecordStatus::Damaged;
        return nullptr;
    }
    void* view = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, record->fd_, 0);
    if (view == MAP_FAILED)
        return nullptr;
    record->view_ = static_cast<unsigned char*>(view);
    record->length_ = length;
    if (fresh) {
        // Generation 0 marks a record without content, which read_mapped_record reports as Empty.
        std::memset(record->view_ + 8, 0, kHeaderSize - 8);
        std::memcpy(record->view_ + 4, &capacity, 4);
        std::memcpy(record->view_, kMagic, 4);
    }
    if (!record->sound()) {
        result = RecordStatus::Damaged;
        return nullptr;
    }
    // Only records that passed sound() are cached; on the earlier returns the last reference goes
    // away, which unmaps and closes the file.
    c.records.emplace(path, record);
    result = RecordStatus::Ok;
    return record;
}

void forget_mapped_record(const QString& path)
{
    RecordCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    // Anyone still holding the record keeps the old file mapped; the next open goes by the path
    // again.
    c.records.erase(path);
}

QByteArray read_mapped_record(const MappedRecord& record, RecordStatus* status)
{
    RecordStatus ignored;
    RecordStatus& result = status ? *status : ignored;
    const std::uint64_t gen = record.generation();
    if (gen == 0) {
        result = RecordStatus::Empty;
        return {};
    }
    // Preset for the two failing checks below.
    result = RecordStatus::Damaged;
    const std::uint32_t slot = static_cast<std::uint32_t>(gen & 1);
    const std::uint32_t cap = record.capacity();
    std::uint32_t size = 0;
    std::memcpy(&size, record.view_ + kSizeOffset + 4 * slot, 4);
    // Must come before hashing: a corrupt size would carry the read into the other slot or past
    // the mapping.
    if (size > cap)
        return {};
    const char* start = reinterpret_cast<const char*>(record.view_ + kHeaderSize + std::int64_t(slot) * cap);
    const QByteArray digest = sha256(start, static_cast<int>(size));
    if (std::memcmp(digest.constData(), record.view_ + kDigestOffset + 32 * slot, 32) != 0)
        return {};
    result = RecordStatus::Ok;
    // Copies the bytes, so the result outlives the mapping and later writes to the slot.
    return QByteArray(start, static_cast<int>(size));
}

}  // namespace orvane::platform
