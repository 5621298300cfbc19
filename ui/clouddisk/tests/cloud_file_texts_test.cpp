/*
 * Checks the cloud disk's text helpers on plain values, without a widget or an event loop. Most
 * cases sit in tables whose failure message names the input.
 */
#include "ui/clouddisk/cloud_file_texts.h"

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

TEST(CloudFileTexts, Sizes)
{
    // The unit follows from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB and rounds to 1024.00. Negative counts stay in bytes.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {{1023, "1023 B"},         {1024, "1.00 KB"}, {1536, "1.50 KB"}, {1048575, "1024.00 KB"},
                 {1048576, "1.00 MB"},    {std::int64_t(1) << 30, "1.00 GB"},   {-5, "-5 B"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_size(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(CloudFileTexts, TimesNamesAndKinds)
{
    EXPECT_EQ(format_time("2024-05-06 07:08:09"), "2024-05-06 07:08");
    EXPECT_EQ(format_time("2024-05-06T07:08:09"), "2024-05-06 07:08");
    // A text that isn't a time comes back unchanged.
    EXPECT_EQ(format_time("yesterday"), "yesterday");
    EXPECT_EQ(display_name("Game.APK"), "Game");
    // Removing the suffix here would leave an empty name.
    EXPECT_EQ(display_name(".apk"), ".apk");
    EXPECT_EQ(display_name("notes.txt"), "notes.txt");

    // The categories "apk" and "img" outrank the suffix: clip.mp4 is an app in one and a video in
    // "doc".
    const struct {
        const char* name;
        const char* category;
        const char* kind;
    } cases[] = {
        {"archive.tar.gz", "doc", "zip"}, {"clip.MP4", "doc", "video"}, {"clip.mp4", "apk", "app"},
        {"song.flac", "doc", "audio"},    {"paper.PDF", "doc", "pdf"},  {"photo.txt", "img", "img"},
        {"readme", "doc", "doc"},         {"x.rar", "zip", "zip"},
    };
    for (const auto& c : cases) {
        core::CloudFile file;
        file.file_name = c.name;
        EXPECT_EQ(file_kind(file, c.category), QString::fromUtf8(c.kind)) << c.name << " in " << c.category;
    }
    EXPECT_EQ(category_title("all"), "全部");
    EXPECT_EQ(category_title("other"), "应用");
    EXPECT_EQ(category_index("doc"), 2);
    EXPECT_EQ(category_index("all"), 0);
}

}  // namespace
}  // namespace orvane::ui
