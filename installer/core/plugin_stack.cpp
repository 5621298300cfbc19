/*
 * Reads arguments from the installer's stack and pushes results back through the abstract
 * PluginStack. Capacities include the terminator, so text is cut to one character less. Popping
 * consumes the entry even if its text then fails to parse as a number, so a failed argument cannot
 * be read again.
 */
#include "installer/core/plugin_stack.h"

namespace orvane::installer {

PopStatus pop_string(PluginStack& stack, std::size_t capacity, std::u16string& out)
{
    // Cleared first, so the caller sees an empty string for NoStack and Missing.
    out.clear();
    if (!stack.attached())
        return PopStatus::NoStack;
    auto text = stack.take_top(capacity > 0 ? capacity - 1 : 0);
    if (!text)
        return PopStatus::Missing;
    out = std::move(*text);
    // Holds the limit even if take_top returns more than it was asked for.
    if (capacity > 0 && out.size() > capacity - 1)
        out.resize(capacity - 1);
    return PopStatus::Taken;
}

std::optional<std::uint32_t> pop_number(PluginStack& stack)
{
    std::u16string text;
    if (pop_string(stack, kNumberCapacity, text) != PopStatus::Taken)
        return std::nullopt;
    return parse_number(text);
}

namespace {

int digit_value(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    // Larger than any base used here, so the range test in parse_number rejects the character.
    return 99;
}

}  // namespace

std::optional<std::uint32_t> parse_number(std::u16string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned base = 10;
    // "0x1F" gives 31, "017" gives 15, and "08" and a bare "0x" are refused. A lone "0" stays
    // decimal.
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
        if (text.empty())
            return std::nullopt;
    } else if (text.size() >= 2 && text[0] == u'0') {
        base = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char16_t c : text) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(base))
            return std::nullopt;
        value = value * base + static_cast<unsigned>(d);
        // Checking after each digit keeps value within 32 bits, so the next multiplication cannot
        // overflow 64 bits.
        if (value > 0xffffffffull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::intptr_t handle_from_number(std::uint32_t number)
{
    // The signed step matters in a 64-bit build: 0xFFFFFFFE becomes -2, not 4294967294.
    return static_cast<std::intptr_t>(static_cast<std::int32_t>(number));
}

void push_result(PluginStack& stack, std::u16string_view result)
{
    if (!stack.attached())
        return;
    const int size = stack.string_size();
    if (size <= 0)
        return;
    // A string size of 1 leaves room for the terminator only, so an empty entry is pushed.
    if (result.size() > static_cast<std::size_t>(size - 1))
        result = result.substr(0, static_cast<std::size_t>(size - 1));
    stack.push_entry(result);
}

}  // namespace orvane::installer
