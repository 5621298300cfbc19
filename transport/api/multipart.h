#pragma once

#include <QHttpMultiPart>
#include <QHttpPart>
#include <QString>

namespace orvane::transport {

// A form-data multipart with a fresh boundary: "boundary_.oOo._" and 32
// lower-case hexadecimal digits. The caller owns it until it is sent.
QHttpMultiPart* make_form_multipart();
void append_form_field(QHttpMultiPart* multipart, const QString& name, const QString& value);
// The file name a file part carries for the file at `path`: its last
// component with quotes and line breaks percent-encoded, as browsers send
// them, so that no name can end the header or add one.
QString form_file_name(const QString& path);
// The Content-Disposition value of a file part named `file_name`.
QByteArray file_part_disposition(const QString& file_name);
// Sets the headers of a file part; returns the bytes its framing adds to
// the body, for upload progress totals.
qint64 set_file_part_headers(QHttpMultiPart* multipart, QHttpPart& part, const QString& file_name);

}  // namespace orvane::transport
