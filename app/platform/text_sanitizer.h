#pragma once

#include <QString>

namespace orvane::platform {

// Makes free text safe to leave the process in a diagnostic event: URLs,
// bearer credentials, secret key/value pairs, identity fields, long opaque
// tokens and control characters are masked, and the result is cut to 2048
// UTF-16 code units. Stateless and safe on any thread.
QString redact_text(const QString& text);

// The comparable shape of a text: redact_text, then every number as "#",
// white space simplified, at most 512 code units. Events that differ only in
// numbers, identities or secrets share one shape.
QString message_shape(const QString& text);

// Rules 2 and 3 of redact_text alone (bearer credentials and secret
// key/value pairs): what log lines pass before they are written, so that
// they keep URLs, identities and numbers but never carry a secret.
QString redact_secrets(const QString& text);

}  // namespace orvane::platform
