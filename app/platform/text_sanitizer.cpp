#include "app/platform/text_sanitizer.h"

#include <QRegularExpression>

namespace orvane::platform {
namespace {

constexpr int kRedactedCap = 2048;
constexpr int kShapeCap = 512;

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

// PCRE2 over UTF-16 without Unicode properties: \s, \b and the letter ranges
// stay ASCII. (?i) is written into the patterns themselves.
Rule make_rule(const char* pattern, const char* replacement)
{
    Rule rule{QRegularExpression(QString::fromUtf8(pattern)), QString::fromUtf8(replacement)};
    rule.pattern.optimize();
    return rule;
}

struct Rules {
    Rule url = make_rule(R"((?i)(?:https?|wss?)://[^\s<>"']+)", "<url>");
    Rule bearer = make_rule(R"((?i)\bBearer\s+[^\s,"';]+)", "Bearer <redacted>");
    // A value already masked is kept as it is, so that masking twice
    // changes nothing: `{"password":<redacted>}` keeps its brace.
    Rule secret = make_rule(
        R"((?i)(["']?(?:password|passwd|pwd|token|access_token|refresh_token|authorization|cookie|ticket|openid|secret|api[_-]?key|密码|票据|密钥)["']?\s*[:=]\s*)(?:<redacted>|"[^"]*"|'[^']*'|[^\s,;]+))",
        "\\1<redacted>");
    Rule identity = make_rule(R"((?i)\b(?:device|node|target|endpoint|user|account)\s*=\s*[^\s,;]+)",
                              "identity=<redacted>");
    Rule opaque = make_rule(R"(\b[A-Za-z0-9_\-]{32,}\b)", "<opaque>");
    Rule control = make_rule(R"([\x00-\x08\x0b\x0c\x0e-\x1f])", " ");
    Rule number = make_rule(R"((?i)0x[0-9a-f]+|\b[0-9]+(?:\.[0-9]+)*\b)", "#");
};

// Compiled once per process; a function-local static is thread-safe to
// initialise, and matching a const QRegularExpression from many threads is too.
const Rules& rules()
{
    static const Rules instance;
    return instance;
}

void apply(QString& text, const Rule& rule)
{
    text.replace(rule.pattern, rule.replacement);
}

// The regex engine refuses a subject that is not valid UTF-16 and then matches
// nothing, which would let a secret through next to a lone surrogate. Such
// code units become U+FFFD first, so the rules always see the whole text.
QString with_valid_surrogates(const QString& text)
{
    QString out = text;
    QChar* data = nullptr;
    const int size = out.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = out.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < size && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (!data)
            data = out.data();
        data[i] = QChar::ReplacementCharacter;
    }
    return out;
}

}  // namespace

QString redact_text(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const Rules& r = rules();
    QString out = with_valid_surrogates(text);
    // Control characters go first: one between "Bearer" and its value must
    // not keep the value from being masked (nor make a second pass differ).
    apply(out, r.control);
    apply(out, r.url);
    apply(out, r.bearer);
    apply(out, r.secret);
    apply(out, r.identity);
    apply(out, r.opaque);
    out.truncate(kRedactedCap);
    return out;
}

QString message_shape(const QString& text)
{
    QString out = redact_text(text);
    apply(out, rules().number);
    out = out.simplified();
    out.truncate(kShapeCap);
    return out;
}

QString redact_secrets(const QString& text)
{
    if (text.isEmpty())
        return text;
    const Rules& r = rules();
    QString out = with_valid_surrogates(text);
    apply(out, r.bearer);
    apply(out, r.secret);
    return out;
}

}  // namespace orvane::platform
