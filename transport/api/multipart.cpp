/*
 * Builds form-data request bodies for text fields and file parts. A file's name goes through
 * form_file_name first, then set_file_part_headers writes the part's headers and counts their
 * bytes from the multipart's boundary, so the boundary must be final by then.
 */
#include "transport/api/multipart.h"

#include <QFileInfo>
#include <QNetworkRequest>
#include <QRandomGenerator>

namespace orvane::transport {

QHttpMultiPart* make_form_multipart()
{
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QByteArray boundary("boundary_.oOo._");
    for (int block = 0; block < 4; ++block) {
        const quint32 value = QRandomGenerator::global()->generate();
        // Padding keeps the boundary's length fixed: 0x1a becomes "0000001a", and the total is 15
        // + 4 * 8 = 47 characters.
        boundary += QByteArray::number(value, 16).rightJustified(8, '0');
    }
    multipart->setBoundary(boundary);
    return multipart;
}

void append_form_field(QHttpMultiPart* multipart, const QString& name, const QString& value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    multipart->append(part);
}

QString form_file_name(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    name.replace(QLatin1Char('"'), QLatin1String("%22"));
    name.replace(QLatin1Char('\r'), QLatin1String("%0D"));
    name.replace(QLatin1Char('\n'), QLatin1String("%0A"));
    return name;
}

// Inserts the name unchanged, so quotes and line breaks must already be encoded.
QByteArray file_part_disposition(const QString& file_name)
{
    return QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(file_name).toUtf8();
}

qint64 set_file_part_headers(QHttpMultiPart* multipart, QHttpPart& part, const QString& file_name)
{
    const QByteArray disposition = file_part_disposition(file_name);
    part.setRawHeader("Content-Disposition", disposition);
    part.setRawHeader("Content-Type", "application/octet-stream");
    // With a 47-byte boundary this is 47 + 21 + 14 + 24 + 10 = 116 plus the disposition's UTF-8
    // length.
    return multipart->boundary().size() + qstrlen("Content-Disposition: ") + disposition.size()
        + qstrlen("Content-Type: ") + qstrlen("application/octet-stream") + 10;
}

}  // namespace orvane::transport
