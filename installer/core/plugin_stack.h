#pragma once

// The installer's string stack as the plug-in uses it: arguments are popped
// from the top, and every call pushes exactly one result. The stack itself is
// reached through PluginStack so that the protocol is the same natively (in
// tests) and in the 32-bit plug-in, where entries live in GlobalAlloc memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::installer {

class PluginStack {
public:
    virtual ~PluginStack() = default;
    // False when the installer passed no stack at all (a null stack top).
    virtual bool attached() const = 0;
    // Capacity in characters of every string the installer keeps.
    virtual int string_size() const = 0;
    // Unlinks and frees the top entry; at most max_chars characters of its
    // text are returned. Empty optional when the stack is empty.
    virtual std::optional<std::u16string> take_top(std::size_t max_chars) = 0;
    // Puts a new entry on top; text already fits string_size. False when the
    // entry cannot be allocated.
    virtual bool push_entry(std::u16string_view text) = 0;
};

// Argument buffer capacities, terminator included.
constexpr std::size_t kVersionCapacity = 80;
constexpr std::size_t kNumberCapacity = 40;
constexpr std::size_t kFontsFolderCapacity = 1024;
constexpr std::size_t kPathCapacity = 0x8000;

enum class PopStatus { NoStack, Missing, Taken };

// Takes one argument, cut to capacity - 1 characters.
PopStatus pop_string(PluginStack& stack, std::size_t capacity, std::u16string& out);

// Takes one argument as an unsigned 32-bit number; empty when the stack is
// detached, the entry is missing or the text is not a whole number.
std::optional<std::uint32_t> pop_number(PluginStack& stack);

// Whole text as an unsigned 32-bit number with automatic base: decimal, "0x"
// hexadecimal, leading "0" octal. No sign, no blanks, no overflow.
std::optional<std::uint32_t> parse_number(std::u16string_view text);

// The pointer-sized value of a window handle passed as a number. Windows
// handles carry 32 significant bits whatever the build; a 64-bit process
// widens one by sign extension, as 64-bit Windows does with the handles a
// 32-bit process hands it. The same value in the 32-bit build.
std::intptr_t handle_from_number(std::uint32_t number);

// Pushes the result cut to string_size - 1 characters; nothing when the stack
// is detached or string_size is 0 or less.
void push_result(PluginStack& stack, std::u16string_view result);

}  // namespace orvane::installer
