/*
 * Shares memory between processes by mapping the state file of a named object. Creating or opening
 * first joins the object, then maps the file with MAP_SHARED, so stores through one mapping show
 * in the others. The section owns both the mapping and the joined object, and so counts as a
 * holder of the name for as long as it lives.
 */
#include "sys/named_section.h"

#include "sys/file_space.h"
#include "sys/win_error.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::sys {

NamedSection::NamedSection(std::unique_ptr<NamedObject> object, void* data, std::size_t size)
    : object_(std::move(object)), data_(data), size_(size)
{
}

NamedSection::~NamedSection()
{
    if (data_)
        ::munmap(data_, size_);
}

void NamedSection::remove_name()
{
    // Both files go together, so a later create() under this name starts with new ones. Mappings
    // already made keep the unlinked file's memory alive.
    if (!object_ || object_->path().empty())
        return;
    ::unlink(object_->path().c_str());
    ::unlink((object_->path() + ".ref").c_str());
}

std::unique_ptr<NamedSection> NamedSection::map(std::unique_ptr<NamedObject> object, std::size_t size,
                                                std::uint32_t* error)
{
    struct stat st {};
    // Touching mapped pages beyond the end of the file raises SIGBUS, so a file of 4096 bytes is
    // refused when 8192 are asked for. A larger file is accepted, and only the first `size` bytes
    // are mapped.
    if (::fstat(object->state_fd(), &st) != 0 || static_cast<std::size_t>(st.st_size) < size) {
        set_last_error(kInvalidParameter);
        if (error)
            *error = kInvalidParameter;
        return nullptr;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object->state_fd(), 0);
    if (data == MAP_FAILED) {
        const std::uint32_t code = win_error_from_errno(errno);
        set_last_error(code);
        if (error)
            *error = code;
        return nullptr;
    }
    // The requested size is kept, not the file's, because munmap() needs the mapped length.
    return std::unique_ptr<NamedSection>(new NamedSection(std::move(object), data, size));
}

std::unique_ptr<NamedSection> NamedSection::create(const std::string& name, std::size_t size,
                                                   bool* already_existed, std::uint32_t* error)
{
    // mmap() rejects a length of 0, so this is refused before any file is made.
    if (size == 0) {
        set_last_error(kInvalidParameter);
        if (error)
            *error = kInvalidParameter;
        return nullptr;
    }
    // A new section starts zero-filled, like fresh pages. Its space is
    // reserved here, once: a mapping of a sparse file would end the process
    // with SIGBUS at its first store when the runtime folder is full, where
    // a Windows section fails to be created instead (112).
    auto init = [size](int fd) {
        // Cutting to 0 first drops what a section with no holders left behind.
        return ::ftruncate(fd, 0) == 0 && reserve_file_space(fd, 0, static_cast<std::int64_t>(size));
    };
    auto object = NamedObject::join(name, ".section", NamedObject::Mode::CreateOrOpen, init, already_existed, error);
    if (!object)
        return nullptr;
    const bool existed = already_existed && *already_existed;
    auto section = map(std::move(object), size, error);
    if (section)
        set_last_error(existed ? kAlreadyExists : kSuccess);
    return section;
}

std::unique_ptr<NamedSection> NamedSection::open(const std::string& name, std::size_t size, std::uint32_t* error)
{
    auto object = NamedObject::join(name, ".section", NamedObject::Mode::OpenExisting, {}, nullptr, error);
    if (!object)
        return nullptr;
    return map(std::move(object), size, error);
}

}  // namespace orvane::sys
