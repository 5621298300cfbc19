#pragma once

// The NSIS installer's string stack (Unicode build): entries in GlobalAlloc
// memory, a pointer to the next entry followed by string_size characters.

#include "installer/core/plugin_stack.h"

#include <windows.h>

namespace orvane::installer {

struct NsisStackEntry {
    NsisStackEntry* next;
    wchar_t text[1];
};

class NsisStack : public PluginStack {
public:
    NsisStack(NsisStackEntry** top, int string_size) : top_(top), size_(string_size) {}

    bool attached() const override { return top_ != nullptr; }
    int string_size() const override { return size_; }
    std::optional<std::u16string> take_top(std::size_t max_chars) override;
    bool push_entry(std::u16string_view text) override;

    // Whether the call has put its one result on the stack yet.
    bool pushed() const { return pushed_; }

private:
    NsisStackEntry** top_;
    int size_;
    bool pushed_ = false;
};

}  // namespace orvane::installer
