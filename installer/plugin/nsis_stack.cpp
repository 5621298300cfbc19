#include "installer/plugin/nsis_stack.h"

#include <cwchar>
#include <string>

namespace orvane::installer {

std::optional<std::u16string> NsisStack::take_top(std::size_t max_chars)
{
    if (!top_ || !*top_)
        return std::nullopt;
    NsisStackEntry* entry = *top_;
    const std::size_t length = wcsnlen(entry->text, max_chars);
    std::u16string text(reinterpret_cast<const char16_t*>(entry->text), length);
    *top_ = entry->next;
    GlobalFree(entry);
    return text;
}

bool NsisStack::push_entry(std::u16string_view text)
{
    pushed_ = true;
    if (!top_ || size_ <= 0)
        return false;
    // As NSIS sizes its own entries: the entry header (the next pointer and
    // the first character, padded) and string_size characters; 8 bytes of
    // header in the 32-bit build, 16 in the 64-bit one.
    static_assert(sizeof(void*) != 4 || sizeof(NsisStackEntry) == 8);
    const SIZE_T bytes = sizeof(NsisStackEntry) + static_cast<SIZE_T>(size_) * sizeof(wchar_t);
    auto* entry = static_cast<NsisStackEntry*>(GlobalAlloc(GPTR, bytes));
    if (!entry)
        return false;
    const std::wstring copy(reinterpret_cast<const wchar_t*>(text.data()), text.size());
    lstrcpynW(entry->text, copy.c_str(), size_);
    entry->next = *top_;
    *top_ = entry;
    return true;
}

}  // namespace orvane::installer
