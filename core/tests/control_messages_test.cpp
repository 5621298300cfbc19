/*
 * Pins the exact bytes of the control messages and the scaling of fractions to device coordinates.
 * Expected messages are mostly written out in full, so a changed member order, an added space or a
 * different number format fails a test. The encoder is checked both against literal messages and
 * against the builders it hands over to, including sizes it must refuse.
 */
#include "core/control_messages.h"
#include "core/synchronized_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace orvane::core;

TEST(ControlMessages, Goldens)
{
    EXPECT_EQ(key_message(4, 0, 0), R"({"msg_type":0,"keycode":4,"action":0})");
    EXPECT_EQ(key_message(4, 0, 0).size(), 37u);
    // Together with the next case this shows that metaState appears for any non-zero value, -1
    // included, while the case above leaves it out.
    EXPECT_EQ(key_message(4, 0, 1), R"({"msg_type":0,"keycode":4,"action":0,"metaState":1})");
    EXPECT_EQ(key_message(-3, 1, -1), R"({"msg_type":0,"keycode":-3,"action":1,"metaState":-1})");
    EXPECT_EQ(text_message(""), R"({"msg_type":1,"text":""})");
    EXPECT_EQ(text_message("你好"), "{\"msg_type\":1,\"text\":\"你好\"}");
    EXPECT_EQ(scroll_message(10, -20, 0, -3, QSize(1080, 1920)),
              R"({"msg_type":3,"x":10,"y":-20,"h_scroll":0,"v_scroll":-3,"resolution":[1080,1920]})");
    EXPECT_EQ(clipboard_fetch_message(), R"({"msg_type":8})");
    EXPECT_EQ(clipboard_fetch_message().size(), 14u);
    EXPECT_EQ(paste_message("a", true), R"({"msg_type":9,"text":"a","paste":true})");
    EXPECT_EQ(paste_message("a", false), R"({"msg_type":9,"text":"a","paste":false})");
    // The values follow the declaration order: action, x, y, touch_id, pressure, resolution.
    // Reordering the struct's fields would change what this means.
    TouchPoint touch{0, 540, 480, 0, 1, QSize(1080, 1920)};
    EXPECT_EQ(touch_message(touch),
              R"({"msg_type":2,"action":0,"x":540,"y":480,"touch_id":0,"pressure":1,"resolution":[1080,1920]})");
    // Too large for 32 bits, so narrowing touch_id anywhere on the way would show.
    touch.touch_id = -9000000000LL;
    EXPECT_EQ(touch_message(touch),
              R"({"msg_type":2,"action":0,"x":540,"y":480,"touch_id":-9000000000,"pressure":1,"resolution":[1080,1920]})");
    EXPECT_EQ(resolution_json(QSize(0, -1)), "[0,-1]");
}

TEST(ControlMessages, JsonEscapeWalksEveryByte)
{
    const std::string input = std::string("\"\\\t\n\r\x01\x08\x1b", 8) + std::string(1, '\0') + "/\x7f你";
    EXPECT_EQ(json_escape(input), "\"\\\"\\\\\\t\\n\\r\\u0001\\u0008\\u001b\\u0000/\x7f你\"");
    EXPECT_EQ(json_escape(""), "\"\"");
    // The two sides of the limit: 0x1f is the last byte escaped, and 0x20 is kept as a space.
    EXPECT_EQ(json_escape(std::string("\x1f\x20", 2)), "\"\\u001f \"");
}

TEST(SynchronizedControl, ScaleFraction)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(scale_fraction(std::nan(""), 100), 0);
    // Infinity gives 0, unlike the finite 1.5 below, which is clamped to the full size.
    EXPECT_EQ(scale_fraction(inf, 100), 0);
    EXPECT_EQ(scale_fraction(-inf, 100), 0);
    EXPECT_EQ(scale_fraction(-0.1, 100), 0);
    EXPECT_EQ(scale_fraction(1.0, 1081), 1081);
    EXPECT_EQ(scale_fraction(1.5, 1081), 1081);
    // 540.5 rounds up to 541; truncation would give 540.
    EXPECT_EQ(scale_fraction(0.5, 1081), 541);
    EXPECT_EQ(scale_fraction(0.25, 1920), 480);
}

TEST(SynchronizedControl, Encode)
{
    const QSize screen(1080, 1920);
    // Half of 1080 is 540 and a quarter of 1920 is 480.
    EXPECT_EQ(encode_synchronized_control(SynchronizedControl::touch(0, 0.5, 0.25), screen),
              R"({"msg_type":2,"action":0,"x":540,"y":480,"touch_id":0,"pressure":1,"resolution":[1080,1920]})");
    EXPECT_EQ(encode_synchronized_control(SynchronizedControl::touch(1, 0.5, 0.25), screen),
              R"({"msg_type":2,"action":1,"x":540,"y":480,"touch_id":0,"pressure":0,"resolution":[1080,1920]})");
    // Action 2 is not the release, so pressure stays 1.
    EXPECT_NE(encode_synchronized_control(SynchronizedControl::touch(2, 0.5, 0.25), screen).find("\"pressure\":1"),
              std::string::npos);
    EXPECT_EQ(encode_synchronized_control(SynchronizedControl::scroll(0.5, 0.25, 1, -2), screen),
              R"({"msg_type":3,"x":540,"y":480,"h_scroll":1,"v_scroll":-2,"resolution":[1080,1920]})");
    // Zero width, zero height, a negative width, and the default QSize, which is -1 by -1.
    for (const QSize bad : {QSize(0, 1920), QSize(1080, 0), QSize(-1, 1920), QSize()}) {
        for (const auto& op : {SynchronizedControl::touch(0, 0.5, 0.5), SynchronizedControl::scroll(0.5, 0.5, 0, 1)}) {
            // Caught by hand so that the message text can be compared too. ADD_FAILURE runs only
            // when nothing was thrown, and it lets the remaining combinations continue.
            try {
                encode_synchronized_control(op, bad);
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "coordinate operations require a non-empty resolution");
            }
        }
        // Key, text and paste carry no coordinates, so the same unusable sizes must not stop them.
        EXPECT_EQ(encode_synchronized_control(SynchronizedControl::key(4, 0, 0), bad), key_message(4, 0, 0));
        EXPECT_EQ(encode_synchronized_control(SynchronizedControl::text_input("hi"), bad), text_message("hi"));
        EXPECT_EQ(encode_synchronized_control(SynchronizedControl::paste("p"), bad), paste_message("p", true));
    }
    SynchronizedControl unknown;
    // Kind has a fixed underlying type, so holding the unnamed value 9 is well defined; the
    // encoder must answer with an empty string instead of throwing.
    unknown.kind = static_cast<SynchronizedControl::Kind>(9);
    EXPECT_EQ(encode_synchronized_control(unknown, screen), "");
    const SynchronizedControl defaults;
    EXPECT_EQ(defaults.kind, SynchronizedControl::Touch);
    EXPECT_TRUE(defaults.text.empty());
}
