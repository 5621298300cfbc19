// The plug-in's portable core: the string-stack protocol, numbers, replies
// and the window's scale arithmetic.

#include "installer/core/geometry.h"
#include "installer/core/plugin_stack.h"
#include "installer/core/replies.h"
#include "installer/tests/fake_stack.h"

#include <gtest/gtest.h>

namespace orvane::installer {
namespace {

using test::FakeStack;

// The prefix picks the base: "0x" or "0X" means hexadecimal, a leading zero octal, anything else
// decimal. So "010" is 8, while "08" fails because 8 is no octal digit. The whole text must be
// digits, which rules out "12x", " 1", "-1" and a bare "0x", and the value must fit 32 bits:
// 4294967295 passes, one more does not.
TEST(InstallerNumbers, ParsesWholeUnsignedTextsWithAutomaticBase)
{
    const struct {
        std::u16string text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {u"16", 16u},
        {u"0x10", 16u},
        {u"0X1f", 31u},
        {u"010", 8u},
        {u"0", 0u},
        {u"4294967295", 4294967295u},
        {u"0xffffffff", 4294967295u},
        {u"", std::nullopt},
        {u"12x", std::nullopt},
        {u"4294967296", std::nullopt},
        {u"0x100000000", std::nullopt},
        {u"-1", std::nullopt},
        {u" 1", std::nullopt},
        {u"0x", std::nullopt},
        {u"08", std::nullopt},
    };
    for (const auto& c : cases) {
        // Narrowing char16_t to char loses nothing here, since the texts in the table are ASCII.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(parse_number(c.text), c.value);
    }
}

TEST(InstallerNumbers, MissingEntryIsInvalid)
{
    FakeStack stack;
    EXPECT_EQ(pop_number(stack), std::nullopt);
    // The front of entries is the top of the stack, so "0x10" is popped before "7".
    stack.entries = {u"0x10", u"7"};
    EXPECT_EQ(pop_number(stack), 16u);
    EXPECT_EQ(pop_number(stack), 7u);
    EXPECT_EQ(pop_number(stack), std::nullopt);
}

// A handle number with its top bit set stays the same handle when a 64-bit
// build widens it (this test runs 64-bit).
TEST(InstallerNumbers, HandlesWidenBySignExtension)
{
    static_assert(sizeof(std::intptr_t) == 8);
    EXPECT_EQ(handle_from_number(0x00012345u), std::intptr_t{0x12345});
    // As a signed 32-bit number 0x80001234 is 0x80001234 - 0x100000000 = -0x7fffedcc; zero
    // extension would give a positive value and another handle.
    EXPECT_EQ(handle_from_number(0x80001234u), std::intptr_t{-0x7fffedcc});
    EXPECT_EQ(handle_from_number(0xffffffffu), std::intptr_t{-1});
}

TEST(InstallerStack, PopsAreCutToCapacityLessOne)
{
    const struct {
        std::size_t capacity;
        // One character less than the capacity: a 40000-character entry comes out of a path pop as
        // 32767.
        std::size_t kept;
    } cases[] = {{kVersionCapacity, 79}, {kNumberCapacity, 39}, {kPathCapacity, 32767}};
    for (const auto& c : cases) {
        // The stack's own string size is set above the 40000 characters pushed, so the capacity
        // passed to the pop is the limit being tested.
        FakeStack stack(100000);
        stack.entries.push_back(std::u16string(40000, u'a'));
        stack.entries.push_back(u"next");
        std::u16string out;
        EXPECT_EQ(pop_string(stack, c.capacity, out), PopStatus::Taken);
        EXPECT_EQ(out.size(), c.kept);
        // A cut entry leaves the stack as a whole: its tail is dropped and the next pop starts at
        // "next".
        ASSERT_EQ(stack.entries.size(), 1u);
        EXPECT_EQ(stack.entries.front(), u"next");
    }
}

TEST(InstallerStack, ResultIsCutToStringSize)
{
    FakeStack four(4);
    // The string size counts one place more than the text may use, so size 4 keeps three
    // characters, "con".
    push_result(four, u"continue");
    ASSERT_EQ(four.entries.size(), 1u);
    EXPECT_EQ(four.entries.front(), u"con");

    // With no room for any text the push is left out altogether; not even an empty entry appears.
    for (int size : {0, -1}) {
        FakeStack none(size);
        push_result(none, u"ok");
        EXPECT_TRUE(none.entries.empty());
    }
}

TEST(InstallerStack, DetachedStackPopsAndPushesNothing)
{
    FakeStack stack(1024, false);
    stack.entries.push_back(u"kept");
    std::u16string out = u"old";
    EXPECT_EQ(pop_string(stack, kVersionCapacity, out), PopStatus::NoStack);
    // The output is cleared even when there is no stack, so a caller that ignores the status does
    // not read the old text.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(pop_number(stack), std::nullopt);
    push_result(stack, u"ok");
    ASSERT_EQ(stack.entries.size(), 1u);
    EXPECT_EQ(stack.entries.front(), u"kept");
}

TEST(InstallerReplies, MapsWindowRepliesToWords)
{
    // Progress replies outside 1 to 3 mean "continue", whereas the finalize and quit replies below
    // turn an unknown number into "error".
    for (long r : {-1L, 0L, 4L, 99L}) {
        EXPECT_EQ(progress_reply_word(r), u"continue") << r;
    }
    EXPECT_EQ(progress_reply_word(1), u"cancel");
    EXPECT_EQ(progress_reply_word(2), u"wait");
    EXPECT_EQ(progress_reply_word(3), u"error");

    EXPECT_EQ(finalize_reply_word(0), u"continue");
    for (long r : {1L, 2L, 3L, -1L})
        EXPECT_EQ(finalize_reply_word(r), u"error") << r;

    EXPECT_EQ(confirm_quit_reply_word(1), u"yes");
    EXPECT_EQ(confirm_quit_reply_word(2), u"no");
    for (long r : {0L, 3L, -1L})
        EXPECT_EQ(confirm_quit_reply_word(r), u"error") << r;
}

TEST(InstallerScale, FollowsTheWorkArea)
{
    // The larger work area reaches the cap of 96 x 1.28 = 122.88; at 1366 x 728 the area itself
    // holds the scale down to about 1.251 times 96.
    EXPECT_NEAR(installer_scale(96, 1920, 1040), 122.88, 1e-9);
    EXPECT_NEAR(installer_scale(96, 1366, 728), 120.12, 0.005);
    // 144 DPI: the DPI factor caps the scale at 1.28 x 1.5.
    EXPECT_NEAR(installer_scale(144, 3840, 2160), 96 * 1.92, 1e-9);
    // A tiny work area is not clamped to a small positive scale, so code using the result must be
    // ready for zero or less.
    EXPECT_LE(installer_scale(96, 30, 30), 0.0);
}

TEST(InstallerScale, DesignLengthsRoundHalvesAwayFromZero)
{
    // 96 / 96: the length itself.
    EXPECT_EQ(design_to_physical(2.5, 96), 3);
    EXPECT_EQ(design_to_physical(-2.5, 96), -3);
    EXPECT_EQ(design_to_physical(2.49, 96), 2);
    // The factor is 122.88 / 96 = 1.28: 800 gives 1024, 540.27 gives 691.55 and rounds up, 40
    // gives 51.2 and rounds down.
    EXPECT_EQ(design_to_physical(800, 122.88), 1024);
    EXPECT_EQ(design_to_physical(540.27, 122.88), 692);
    EXPECT_EQ(design_to_physical(40, 122.88), 51);
}

TEST(InstallerScale, FontHeightTruncatesAfterAddingAHalf)
{
    // The result is negative, which GDI takes as a character height rather than a cell height;
    // callers that want pixels negate it.
    EXPECT_EQ(font_height(13, 96), -13);
    EXPECT_EQ(font_height(12.5, 96), -13);
    EXPECT_EQ(font_height(13, 122.88), -17);     // 16.64 + 0.5
    EXPECT_EQ(font_height(11.5, 122.88), -15);   // 14.72 + 0.5
    EXPECT_EQ(font_height(26, 120.12), -33);     // 32.53 + 0.5
}

TEST(InstallerGeometry, TitleStripDragsExceptOverItsButtons)
{
    // At y 20 the points 720 and 770 lie on buttons and 750 in the gap between them, which still
    // drags. At y 39 the strip continues below the buttons, and y 100 is past the strip.
    EXPECT_EQ(hit_zone(300, 20), HitZone::Caption);
    EXPECT_EQ(hit_zone(770, 20), HitZone::Client);
    EXPECT_EQ(hit_zone(720, 20), HitZone::Client);
    EXPECT_EQ(hit_zone(750, 20), HitZone::Caption);
    EXPECT_EQ(hit_zone(770, 39), HitZone::Caption);
    EXPECT_EQ(hit_zone(300, 100), HitZone::Elsewhere);
}

TEST(InstallerGeometry, StepsFillTheRowAndFollowThePageKind)
{
    const auto lefts = step_lefts({52, 52, 52});
    EXPECT_DOUBLE_EQ(lefts[0], 26.77);
    // The row is centred in a design width of 800: it starts at 26.77 and its last step ends at
    // 800 - 26.77 = 773.23.
    EXPECT_NEAR(lefts[2] + step_width(52), 773.23, 1e-9);
    // The page kind is not the step number: kind 0 shows step 1 and kind 5 shows step 2.
    EXPECT_EQ(steps_for(0, false).current, 1);
    EXPECT_EQ(steps_for(3, false).current, 3);
    EXPECT_EQ(steps_for(5, false).current, 2);
    EXPECT_EQ(steps_for(3, true).labels[2], u"安装未完成");
    EXPECT_EQ(steps_for(4, false).labels[0], u"卸载确认");
}

}  // namespace
}  // namespace orvane::installer
