// Writes the legal document files the client ships (user.qvl, privacy.qvl,
// disclaimer.qvl) from plain-text sources: each line laid out in the
// bundled UI font, turned into glyph outlines and filled on the recording
// device, so the pages hold outlines only, never text.
//
//   generate_legal_documents --source-dir <dir> --out-dir <dir>
//
// A source is UTF-8 text; a line "[page]" starts a new page, a line
// starting with "# " is a heading. Runs on the offscreen platform.
#include "app/ui_setup/ui_fonts.h"
#include "ui/components/legal_vector_resource.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

using orvane::ui::components::LegalPageRecord;
using orvane::ui::components::LegalVectorResource;

namespace {

// Layout and drawing use this whole-pixel size; the fractional kPageRect below is only stored in
// each page's record.
const QSize kPageSize(793, 1122);
const QRectF kPageRect(0, 0, 793.73334, 1122.5333);
constexpr double kMargin = 76;
constexpr double kTop = 88;
constexpr double kBodyPx = 15;
constexpr double kHeadingPx = 22;
constexpr double kBodyPitch = 27;
constexpr double kHeadingPitch = 44;

// Hinting and kerning are off, so outlines are not fitted to a pixel grid and advances do not
// depend on neighbouring pairs. The pixel size is cut to an integer.
QFont document_font(double pixel_size)
{
    QFont font(orvane::ui::ui_font_family());
    font.setPixelSize(int(pixel_size));
    font.setWeight(QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

// Greedy breaking by character (the texts are Chinese with some Latin).
QStringList wrap(const QString& text, const QFontMetricsF& metrics, double width)
{
    // If each character advances 15 px, a 641 px line takes 42 (630 px) and the 43rd starts the
    // next. One space at a break is dropped. Empty text still returns one empty line, which is how
    // a blank source line keeps its height.
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width) {
            lines << line;
            line.clear();
            if (c == QLatin1Char(' '))
                continue;
        }
        line += c;
    }
    lines << line;
    return lines;
}

// Adds the glyphs as a path and fills it, so the device receives no text item; y is the baseline,
// not the top.
void fill_text(QPainter& painter, const QFont& font, double x, double baseline, const QString& text)
{
    QPainterPath path;
    path.addText(x, baseline, font, text);
    painter.fillPath(path, QColor(0x11, 0x11, 0x11));
}

// Lays out one page from top to bottom and returns its encoded operations, or an empty array if
// the device recorded any text. It never starts a new page itself: the 37th body line has its
// baseline at 1060 and the folio sits at 1066, so the source must place "[page]" in time.
QByteArray render_page(const QStringList& lines, int number, int count)
{
    LegalVectorResource device;
    device.set_size(kPageSize);
    QPainter painter(&device);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QFont body = document_font(kBodyPx);
    const QFont heading = document_font(kHeadingPx);
    const QFontMetricsF body_metrics(body);
    const double width = kPageSize.width() - 2 * kMargin;
    double y = kTop;
    for (const QString& source : lines) {
        if (source.startsWith(QLatin1String("# "))) {
            // A first heading lands at 88 + 17 = 105 and the body line after it at 105 + 44 - 13.5
            // = 135.5. Headings are not wrapped.
            y += kHeadingPitch - kBodyPitch;
            fill_text(painter, heading, kMargin, y, source.mid(2));
            y += kHeadingPitch - kBodyPitch / 2;
            continue;
        }
        for (const QString& line : wrap(source, body_metrics, width)) {
            if (!line.trimmed().isEmpty())
                fill_text(painter, body, kMargin, y, line);
            y += kBodyPitch;
        }
    }
    const QString folio = QStringLiteral("— %1 / %2 —").arg(number).arg(count);
    fill_text(painter, body, (kPageSize.width() - body_metrics.horizontalAdvance(folio)) / 2,
              kPageSize.height() - 56, folio);
    // Painting must end before the recorded operations are read.
    painter.end();
    if (device.text_item_count() != 0)
        return {};
    return orvane::ui::components::encode_legal_page(device.operations());
}

bool generate(const QString& source_path, const QString& out_path)
{
    QFile source(source_path);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(source_path));
        return false;
    }
    // Starts with one empty page so that lines before the first "[page]" have somewhere to go.
    QList<QStringList> pages{QStringList()};
    for (const QString& line : QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'))) {
        if (line.trimmed() == QLatin1String("[page]"))
            pages << QStringList();
        else
            pages.last() << line.trimmed();
    }
    std::vector<LegalPageRecord> records;
    for (int i = 0; i < pages.size(); ++i) {
        LegalPageRecord record{kPageSize, kPageRect, 0, render_page(pages[i], i + 1, int(pages.size()))};
        if (record.payload.isEmpty()) {
            std::fprintf(stderr, "page %d of %s could not be drawn\n", i + 1, qPrintable(source_path));
            return false;
        }
        records.push_back(record);
    }
    // The output goes to a temporary name first, so a drawing or write failure leaves the existing
    // file in place. QFile::rename() does not overwrite, so the old file is removed just before
    // it.
    QFile out(out_path + QStringLiteral(".tmp"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(orvane::ui::components::encode_legal_document(records)) < 0 || !out.flush())
        return false;
    out.close();
    QFile::remove(out_path);
    return QFile::rename(out.fileName(), out_path);
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QGuiApplication is constructed, so the default must be set
    // earlier; a value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int source_at = int(args.indexOf(QStringLiteral("--source-dir")));
    const int out_at = int(args.indexOf(QStringLiteral("--out-dir")));
    if (source_at < 0 || out_at < 0 || source_at + 1 >= args.size() || out_at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: generate_legal_documents --source-dir <dir> --out-dir <dir>\n");
        return 2;
    }
    // Needs the application object, and must come before document_font() asks for the family.
    orvane::ui::load_ui_fonts();
    const QDir sources(args[source_at + 1]);
    const QDir out(args[out_at + 1]);
    // Stops at the first failure; documents already written stay.
    for (const char* id : {"user", "privacy", "disclaimer"}) {
        const QString name = QString::fromLatin1(id);
        if (!generate(sources.filePath(name + QStringLiteral(".txt")), out.filePath(name + QStringLiteral(".qvl"))))
            return 1;
    }
    return 0;
}
