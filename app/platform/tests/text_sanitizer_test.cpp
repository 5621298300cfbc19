/*
 * Checks three text filters, mostly with tables of input and exact result. redact_secrets replaces
 * credentials and leaves the rest; redact_text also replaces URLs, identities, long opaque runs
 * and control characters, and cuts at 2048 characters; message_shape redacts as well, turns
 * numbers into # and joins white space, within 512. Other tests cover repeated passes, the length
 * limits, broken UTF-16, large input and use from several threads.
 */
#include "app/platform/text_sanitizer.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using orvane::platform::message_shape;
using orvane::platform::redact_secrets;
using orvane::platform::redact_text;

namespace {

struct Case {
    const char* input;
    const char* expected;
};

QString u(const char* s) { return QString::fromUtf8(s); }

// Several rows mark where a rule stops. A run of 31 digits stays and one of 32 becomes <opaque>.
// "mytoken" counts as a token, but "user_id" is no identity. The full-width colon does not
// separate a key from its value, while the plain one does. Vertical tab and form feed turn into
// blanks, but tab and line breaks stay.
const Case kRedactCases[] = {
    {"see https://h/x?token=abc&password=p now", "see <url> now"},
    {"open wss://edge.example/ws?ticket=t and ws://a/b", "open <url> and <url>"},
    {"Authorization: Bearer abc", "Authorization: <redacted> <redacted>"},
    {"bearer\tXyZ,next", "Bearer <redacted>,next"},
    {R"({"password":"x y"})", R"({"password":<redacted>})"},
    {"pwd='a b'; ok", "pwd=<redacted>; ok"},
    {"mytoken=v", "mytoken=<redacted>"},
    {"api-key: k", "api-key: <redacted>"},
    {"APIKEY=k cookie = c", "APIKEY=<redacted> cookie = <redacted>"},
    {"device = x,node=y", "identity=<redacted>,identity=<redacted>"},
    {"user_id=5", "user_id=5"},
    {"Target=a;endpoint= b", "identity=<redacted>;identity=<redacted>"},
    {"密码=1", "密码=<redacted>"},
    {"密码：1", "密码：1"},
    {"票据:2 密钥=3", "票据:<redacted> 密钥=<redacted>"},
    {"1234567890123456789012345678901", "1234567890123456789012345678901"},
    {"id 12345678901234567890123456789012 end", "id <opaque> end"},
    {"a\vb\fc", "a b c"},
    {"a\tb\nc\rd", "a\tb\nc\rd"},
    {"", ""},
};

}  // namespace

TEST(TextSanitizer, RedactTable)
{
    for (const Case& c : kRedactCases)
        EXPECT_EQ(redact_text(u(c.input)), u(c.expected)) << c.input;
}

TEST(TextSanitizer, ASecondPassChangesNothing)
{
    for (const Case& c : kRedactCases) {
        // The replacement marks must not match a rule themselves, or text that passes through
        // twice would change again.
        EXPECT_EQ(redact_text(u(c.expected)), u(c.expected)) << c.expected;
        EXPECT_EQ(redact_secrets(redact_secrets(u(c.input))), redact_secrets(u(c.input))) << c.input;
    }
    EXPECT_EQ(redact_text(u("pwd=<redacted>9, ok")), u("pwd=<redacted>9, ok"));
    // The backspace counts as a blank before the bearer rule is applied, so a control character
    // cannot keep the token from being found.
    EXPECT_EQ(redact_text(u("bearer\bXyZ,n")), u("Bearer <redacted>,n"));
}

TEST(TextSanitizer, RedactCapsAfterTheRules)
{
    // The URL shrinks to "<url>" before the cut, so the cut sees what follows it.
    const QString url = QStringLiteral("https://h/") + QString(5000, QLatin1Char('x'));
    // The input has 8010 characters and its first 2048 lie inside the URL. With the rules first,
    // "<url>" and 3000 blanks make 3005, and the cut leaves blanks after the mark.
    const QString tail = QString(3000, QLatin1Char(' '));
    const QString out = redact_text(url + tail);
    EXPECT_EQ(out.size(), 2048);
    EXPECT_TRUE(out.startsWith(QStringLiteral("<url> ")));

    QString words;
    while (words.size() < 3000)
        words += QStringLiteral("word ");
    words.truncate(3000);
    // No rule matches here, so the result is simply the first 2048 characters.
    EXPECT_EQ(redact_text(words), words.left(2048));
}

TEST(TextSanitizer, RedactKeepsNulAndControlCharactersOut)
{
    QString text = QStringLiteral("a");
    // A NUL inside the text has to become a blank and must not end the text early.
    text += QChar(0);
    text += QStringLiteral("b");
    text += QChar(0x1f);
    text += QStringLiteral("c");
    EXPECT_EQ(redact_text(text), QStringLiteral("a b c"));
}

TEST(TextSanitizer, LoneSurrogatesDoNotHideSecrets)
{
    QString text = QStringLiteral("x");
    // Half a surrogate pair is not valid UTF-16. A matcher that refuses such text as a whole would
    // let the password through, so the rules have to work around it.
    text += QChar(0xd800);
    text += QStringLiteral(" password=hunter2 ");
    text += QChar(0xdc00);
    const QString out = redact_text(text);
    EXPECT_FALSE(out.contains(QStringLiteral("hunter2"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("password=<redacted>")));

    // A valid pair stays as it is.
    const QString emoji = QString::fromUtf8("ok \xF0\x9F\x98\x80 token=t");
    EXPECT_EQ(redact_text(emoji), QString::fromUtf8("ok \xF0\x9F\x98\x80 token=<redacted>"));
}

TEST(TextSanitizer, LargeTextWithManyMatches)
{
    QString text;
    text.reserve(1 << 20);
    int n = 0;
    while (text.size() < (1 << 20)) {
        // arg() fills each %1 of the piece with the same number, so the secrets differ from one
        // piece to the next over about a million characters.
        text += QStringLiteral("token=secret%1 device=d%1 https://h/%1 ").arg(n++);
    }
    const QString out = redact_text(text);
    EXPECT_EQ(out.size(), 2048);
    EXPECT_FALSE(out.contains(QStringLiteral("secret")));
    EXPECT_TRUE(out.startsWith(QStringLiteral("token=<redacted> identity=<redacted> <url> ")));
    EXPECT_LE(message_shape(text).size(), 512);
}

TEST(TextSanitizer, ShapeTable)
{
    // A number counts only where it stands alone: "ver2" is kept, "1.2.3" becomes a single # and
    // the minus of "-5" stays in front of it.
    const Case cases[] = {
        {"0x1A2B", "#"},
        {"v 1.2.3", "v #"},
        {"ver2", "ver2"},
        {"-5", "-#"},
        {"a\t\n b", "a b"},
        {"code 404 at 0XFF after 3.5 s", "code # at # after # s"},
        {"failed device=abc 12", "failed identity=<redacted> #"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_shape(u(c.input)), u(c.expected)) << c.input;

    QString long_text;
    // The digits stick to a letter, so none of them turns into #. The text stays near 3000
    // characters and the limit of 512 has to cut it.
    for (int i = 0; long_text.size() < 3000; ++i)
        long_text += QStringLiteral("x%1 ").arg(i);
    long_text.truncate(3000);
    EXPECT_LE(message_shape(long_text).size(), 512);
    EXPECT_FALSE(message_shape(long_text).isEmpty());
}

TEST(TextSanitizer, SecretsOnlyKeepsEverythingElse)
{
    EXPECT_EQ(redact_secrets(QStringLiteral("login failed Authorization: Bearer s3cr3tTok password=hunter2")),
              QStringLiteral("login failed Authorization: <redacted> <redacted> password=<redacted>"));
    // URL, device entry and 32-digit run are things redact_text would replace; here they have to
    // come through unchanged.
    const QString kept = QStringLiteral("[api] GET https://h/x?a=1 device= abc 12345678901234567890123456789012");
    EXPECT_EQ(redact_secrets(kept), kept);
    EXPECT_EQ(redact_secrets(QString()), QString());
}

TEST(TextSanitizer, SameResultsFromEightThreads)
{
    QStringList inputs;
    for (const Case& c : kRedactCases)
        inputs << u(c.input);
    // The results of this one thread are the reference for the eight that follow.
    QStringList expected_text, expected_shape;
    for (const QString& in : inputs) {
        expected_text << redact_text(in);
        expected_shape << message_shape(in);
    }

    // One counter per thread, sized beforehand, so the threads need no lock. They are read only
    // after the joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied, because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (int i = 0; i < inputs.size(); ++i) {
                    if (redact_text(inputs[i]) != expected_text[i] || message_shape(inputs[i]) != expected_shape[i])
                        ++mismatches[t];
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
