#pragma once

#include "sys/named_object.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::sys {

// A fixed-size named shared-memory section (a Windows file mapping backed by
// the paging file): a file in the runtime folder mapped MAP_SHARED.
class NamedSection {
public:
    // Creates (or opens) the section. A new section's memory is reserved in
    // the runtime folder before it is mapped: creation fails with 112 when
    // the folder's file system has no room for it.
    static std::unique_ptr<NamedSection> create(const std::string& name, std::size_t size, bool* already_existed,
                                                std::uint32_t* error);
    // Opens an existing section of at least `size` bytes; error 2 when none.
    static std::unique_ptr<NamedSection> open(const std::string& name, std::size_t size, std::uint32_t* error);

    ~NamedSection();

    // Removes the name from the runtime folder: nobody can open the section
    // any more, while every existing mapping keeps sharing the same memory.
    void remove_name();

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    NamedSection(std::unique_ptr<NamedObject> object, void* data, std::size_t size);
    static std::unique_ptr<NamedSection> map(std::unique_ptr<NamedObject> object, std::size_t size,
                                             std::uint32_t* error);

    std::unique_ptr<NamedObject> object_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace orvane::sys
