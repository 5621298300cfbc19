#pragma once

#include <QHttpMultiPart>
#include <QHttpPart>
#include <QString>

namespace orvane::transport {

// A form-data multipart with a fresh boundary: "boundary_.oOo._" and 32
// lower-case hexadecimal digits. The caller owns it until it is sent.
QHttpMultiPart* make_form_multipart();
void append_form_field(QHttpMultiPart* multipart, const QString& name, const QString& value);
// Sets the headers of a file part; returns the bytes its framing adds to
// the body, for upload progress totals.
qint64 set_file_part_headers(QHttpMultiPart* multipart, QHttpPart& part, const QString& file_name);

}  // namespace orvane::transport
