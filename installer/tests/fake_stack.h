/*
 * Implements PluginStack over a public deque that a test can fill and inspect directly. The string
 * size and attached flag are just reported as constructed; pushing and taking do not check them.
 */
#pragma once

#include "installer/core/plugin_stack.h"

#include <deque>

namespace orvane::installer::test {

// The installer's string stack in plain memory: front() is the top.
class FakeStack : public PluginStack {
public:
    explicit FakeStack(int string_size = 1024, bool attached = true)
        : size_(string_size), attached_(attached) {}

    bool attached() const override { return attached_; }
    int string_size() const override { return size_; }
    std::optional<std::u16string> take_top(std::size_t max_chars) override
    {
        if (entries.empty())
            return std::nullopt;
        // The whole entry goes even when cut: taking 2 characters of "abcd" returns "ab" and loses
        // "cd".
        std::u16string text = entries.front().substr(0, max_chars);
        entries.pop_front();
        return text;
    }
    bool push_entry(std::u16string_view text) override
    {
        entries.emplace_front(text);
        return true;
    }

    std::deque<std::u16string> entries;

private:
    int size_;
    bool attached_;
};

}  // namespace orvane::installer::test
