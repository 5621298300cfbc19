/*
 * Opens, maps and grows the two files of an event journal: an append-only data file and a small
 * cursor file that says how much of it is committed. open_runtime_journal checks or initialises
 * the pair. A writer then calls ensure_mapped and reserve, copies its record through data_view()
 * and calls publish last, since bytes past the committed end do not count yet. The mappings are
 * shared, so other processes that map the files see the stores. The destructor releases whatever
 * was acquired, which lets the open function return null at any stage.
 */
#include "app/platform/runtime_journal_files.h"

#include "sys/file_space.h"
#include "sys/win_error.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

using namespace journal_format;

namespace {

int open_rw(const QString& path, bool create)
{
    const QByteArray native = QFile::encodeName(path);
    int flags = O_RDWR | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(native.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::int64_t file_size(int fd)
{
    // A failed fstat gives -1, because 0 is a valid size that marks a new file.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return st.st_size;
}

}  // namespace

RuntimeJournalFiles::~RuntimeJournalFiles()
{
    if (data_view_)
        ::munmap(data_view_, static_cast<std::size_t>(mapped_length_));
    if (cursor_view_)
        ::munmap(cursor_view_, kCursorSize);
    if (data_fd_ >= 0)
        ::close(data_fd_);
    if (cursor_fd_ >= 0)
        ::close(cursor_fd_);
}

std::int64_t* RuntimeJournalFiles::committed_word() const
{
    // The cursor holds the magic in bytes 0 to 3, the version in 4 to 7 and the committed end in 8
    // to 15. A mapping starts on a page boundary, so offset 8 has the alignment a 64-bit atomic
    // needs.
    return reinterpret_cast<std::int64_t*>(cursor_view_ + 8);
}

std::int64_t RuntimeJournalFiles::committed_end() const
{
    return __atomic_load_n(committed_word(), __ATOMIC_SEQ_CST);
}

void RuntimeJournalFiles::publish(std::int64_t end)
{
    // Keeps the record's bytes ordered before the new end, so a process that reads the end does
    // not find older bytes below it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    __atomic_exchange_n(committed_word(), end, __ATOMIC_SEQ_CST);
}

bool RuntimeJournalFiles::ensure_mapped(std::int64_t length)
{
    if (mapped_length_ >= length)
        return true;
    if (length <= 0)
        return false;
    // Rounds up to whole steps: 4194304 stays one step, while 4194305 becomes 8388608.
    const std::int64_t wanted = (length + kGrowStep - 1) / kGrowStep * kGrowStep;
    const std::int64_t current = file_size(data_fd_);
    if (current < 0)
        return false;
    // The file grows in whole steps without taking space: each append
    // reserves the pages it writes (reserve()). Writers grow it only under
    // the ingress lock, and another process may already have grown it
    // further; it never shrinks.
    if (current < wanted && ::ftruncate(data_fd_, static_cast<off_t>(wanted)) != 0) {
        sys::set_last_error(sys::win_error_from_errno(errno));
        return false;
    }
    // The new view is made before the old one is unmapped, so a failure leaves the old one usable.
    // After a success, pointers taken earlier from data_view() are no longer valid.
    void* view = ::mmap(nullptr, static_cast<std::size_t>(wanted), PROT_READ | PROT_WRITE, MAP_SHARED, data_fd_, 0);
    if (view == MAP_FAILED) {
        sys::set_last_error(sys::win_error_from_errno(errno));
        return false;
    }
    if (data_view_)
        ::munmap(data_view_, static_cast<std::size_t>(mapped_length_));
    data_view_ = static_cast<unsigned char*>(view);
    mapped_length_ = wanted;
    return true;
}

bool RuntimeJournalFiles::reserve(std::int64_t offset, std::int64_t length)
{
    return sys::reserve_file_space(data_fd_, offset, length);
}

std::unique_ptr<RuntimeJournalFiles> open_runtime_journal(const QString& folder, bool create)
{
    const QDir dir(folder);
    const QString data_path = dir.filePath(QString::fromLatin1(kDataFile));
    const QString cursor_path = dir.filePath(QString::fromLatin1(kCursorFile));
    if (!create && (!QFileInfo::exists(data_path) || !QFileInfo::exists(cursor_path)))
        return nullptr;

    std::unique_ptr<RuntimeJournalFiles> files(new RuntimeJournalFiles);
    files->data_fd_ = open_rw(data_path, create);
    files->cursor_fd_ = open_rw(cursor_path, create);
    if (files->data_fd_ < 0 || files->cursor_fd_ < 0)
        return nullptr;

    std::int64_t cursor_length = file_size(files->cursor_fd_);
    const std::int64_t data_length = file_size(files->data_fd_);
    if (cursor_length < 0 || data_length < 0)
        return nullptr;
    // An empty cursor file marks a journal that was never initialised; only a creating caller may
    // go on from here.
    const bool fresh = cursor_length == 0;
    if (fresh) {
        // A data file with content but no cursor is never reinitialised.
        if (!create || data_length != 0)
            return nullptr;
        if (!sys::reserve_file_space(files->cursor_fd_, 0, kCursorSize))
            return nullptr;
        // The length was measured before the space was reserved, so it is updated by hand for the
        // check below.
        cursor_length = kCursorSize;
    }
    if (cursor_length != kCursorSize)
        return nullptr;
    void* view = ::mmap(nullptr, kCursorSize, PROT_READ | PROT_WRITE, MAP_SHARED, files->cursor_fd_, 0);
    if (view == MAP_FAILED)
        return nullptr;
    files->cursor_view_ = static_cast<unsigned char*>(view);
    if (fresh) {
        std::memcpy(files->cursor_view_, kCursorMagic, 4);
        std::memcpy(files->cursor_view_ + 4, &kCursorVersion, 4);
        __atomic_store_n(files->committed_word(), std::int64_t {0}, __ATOMIC_SEQ_CST);
    }

    // Checked for new and existing files alike. A committed end beyond the data file would send
    // readers past its last byte, so such a pair is refused.
    const std::int64_t end = files->committed_end();
    std::uint32_t version = 0;
    std::memcpy(&version, files->cursor_view_ + 4, 4);
    if (std::memcmp(files->cursor_view_, kCursorMagic, 4) != 0 || version != kCursorVersion || end < 0
        || end > data_length)
        return nullptr;

    // Leaves room for one largest record after the committed end: a new journal needs 4 + 262144 +
    // 32 = 262180 bytes, which ensure_mapped rounds up to 4194304. Without `create` the data file
    // stays unmapped and data_view() is null.
    if (create && !files->ensure_mapped(std::max(data_length, end + kMaxRecord)))
        return nullptr;
    return files;
}

}  // namespace orvane::platform
