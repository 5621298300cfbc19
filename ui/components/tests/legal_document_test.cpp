// Legal documents: the page format's codec (recorded, encoded, decoded),
// replaying pages into images on the offscreen platform, the dialog that
// reads a document's page records from the resources, and the three files
// the client ships.
#include "ui/components/legal_document_dialog.h"
#include "ui/components/legal_document_page.h"
#include "ui/components/legal_vector_resource.h"

#include "tests/support/qstring_print.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QResource>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace {

using orvane::ui::components::LegalDocumentDialog;
using orvane::ui::components::LegalDocumentPage;
using orvane::ui::components::LegalPageRecord;
using orvane::ui::components::LegalVectorResource;
using Operation = LegalVectorResource::Operation;

// The dialog's error label must carry exactly this text; open() compares it character for
// character, so a changed wording in the dialog has to be changed here too.
constexpr const char* kError = "协议资源无法读取或解析";

// Returns the stream it was given, so that a caller can go straight on with <<. Writers and
// readers must agree on these three settings, because nothing in the bytes records them.
QDataStream& prepared(QDataStream& stream)
{
    // Qt_5_15 shares stream version 19 with the releases just before it. The version decides how
    // pens, brushes and paths are laid out, so another value would change their bytes.
    stream.setVersion(QDataStream::Qt_5_15);
    stream.setByteOrder(QDataStream::BigEndian);
    // Doubles take eight bytes, which the f64() calls in the expected values rely on.
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    return stream;
}

// Gives the bytes that Qt's own << operator writes for one value, to be held against a sequence
// built by hand with Bytes.
template <typename T>
QByteArray qt_bytes(const T& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepared(out) << value;
    return bytes;
}

// Big-endian building blocks written by hand, as another producer would.
struct Bytes {
    QByteArray data;
    // The cast keeps the two's-complement pattern, so -1 comes out as ff ff ff ff.
    Bytes& i32(qint32 v) { return raw(quint32(v), 4); }
    Bytes& u16(quint16 v) { return raw(v, 2); }
    Bytes& i8(qint8 v) { return raw(quint8(v), 1); }
    Bytes& f64(double v)
    {
        // The bit pattern of the double is copied into an integer, and raw() then emits it from
        // the top byte down, so the result does not depend on the byte order of the host.
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        return raw(bits, 8);
    }
    // Appends the low `n` bytes of `v`, highest first: 793 is 0x0319, so i32(793) gives 00 00 03
    // 19. Returning *this lets the calls be chained in stream order.
    Bytes& raw(quint64 v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            data.append(char((v >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& bytes(const QByteArray& b)
    {
        data.append(b);
        return *this;
    }
    Bytes& array(const QByteArray& b)
    {
        i32(b.size());
        return bytes(b);
    }
};

// Closing the subpath adds a line back to (10, 10), so the path has four elements: one move and
// three lines.
QPainterPath triangle()
{
    QPainterPath path;
    path.moveTo(10, 10);
    path.lineTo(60, 10);
    path.lineTo(35, 50);
    path.closeSubpath();
    return path;
}

// Red and blue sit in opposite corners, so a flipped, shifted or cropped copy compares unequal.
// With the 32-bit formats used here a row takes 16 bytes and the whole image 48.
QImage checker(QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    QImage image(4, 3, format);
    image.fill(Qt::white);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(3, 2, Qt::blue);
    return image;
}

// The drawing list of one page, written field by field, with knobs that
// break it in the ways a damaged file does.
struct ListSpec {
    // The defaults describe a list that loads: one path, one style and one path operation that
    // uses both. A test changes one knob and leaves the rest valid, so a refusal can be put down
    // to that knob.
    QByteArray magic = "LVR4";
    // The three counts are written as given, even when negative, while the number of entries that
    // follow is never below zero.
    qint32 path_count = 1;
    qint32 style_count = 1;
    qint32 op_count = 1;
    // Both indexes are zero-based, so with one path and one style the value 1 is already out of
    // range.
    qint32 path_index = 0;
    qint32 style_index = 0;
    // 0 draws a path, 1 a pixmap and 2 an image; 3 stands for an unknown kind.
    qint32 kind = 0;
    int bits_delta = 0;        // for kind 1 and 2
    int style_cut = 0;         // bytes cut from the end of the style blob
    QByteArray style_tail;     // bytes after the style blob's last field
    bool empty_path = false;
};

// Writes one style as the list stores it: a path, a pen, a brush, a double, three 32-bit integers
// and a bool.
QByteArray style_blob(const ListSpec& spec)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    prepared(out) << QPainterPath() << QPen(Qt::NoPen) << QBrush(Qt::black) << 1.0 << qint32(0) << qint32(7)
                  << qint32(0) << false;
    // The bool takes one byte and comes last, so a cut of 1 removes just that field. The tail goes
    // on after the cut, behind whatever is left.
    blob.chop(spec.style_cut);
    return blob + spec.style_tail;
}

// Builds the uncompressed list in reading order: magic, counted paths, counted styles, counted
// operations. Callers compress it themselves, which lets a test also hand over the bare list.
QByteArray drawing_list(const ListSpec& spec)
{
    QByteArray list;
    QDataStream out(&list, QIODevice::WriteOnly);
    prepared(out);
    // Raw data carries no length in front, so the path count starts at offset 4.
    // HugeCountsInAShortListFailAtOnce patches that offset.
    out.writeRawData(spec.magic.constData(), 4);
    out << spec.path_count;
    for (int i = 0; i < std::max(spec.path_count, 0); ++i)
        out << (spec.empty_path ? QPainterPath() : triangle());
    out << spec.style_count;
    // A QByteArray is streamed with its own length first. That is how a style can hold extra bytes
    // without shifting the operation count behind it.
    for (int i = 0; i < std::max(spec.style_count, 0); ++i)
        out << style_blob(spec);
    out << spec.op_count;
    for (int i = 0; i < std::max(spec.op_count, 0); ++i) {
        // These fields are common to all kinds; a path operation ends after the two rectangles.
        out << spec.kind << spec.path_index << spec.style_index << QTransform() << QRectF(0, 0, 4, 3)
            << QRectF(0, 0, 4, 3);
        // Any kind but 0 gets the image fields, so the list for the unknown kind 3 is as complete
        // as one for a pixmap.
        if (spec.kind != 0) {
            const QImage image = checker();
            out << image.size() << qint32(image.format()) << 1.0 << QVector<quint32>();
            // The array copies the pixels, so resizing it leaves the image alone. For the 48-byte
            // checker image a delta of -1 leaves 47 bytes, and the length written in front says 47
            // as well.
            QByteArray bits(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
            bits.resize(bits.size() + spec.bits_delta);
            out << bits;
        }
    }
    return list;
}

// A fresh device is used for each call, so one case cannot influence the next. load_page() expects
// the list compressed, in the form qCompress() gives it.
bool loads(const QByteArray& list)
{
    LegalVectorResource device;
    return device.load_page(qCompress(list));
}

// The right-hand sides are built without QDataStream. They pin the encoding down byte by byte, so
// a change in how Qt streams one of these types shows up here and not as an unreadable document.
TEST(LegalVectorFormatTest, BuildingBlocksAreQtsStreamEncodingAtVersion19)
{
    EXPECT_EQ(qt_bytes(QSize(793, 1122)), Bytes().i32(793).i32(1122).data);
    EXPECT_EQ(qt_bytes(QRectF(0.5, 1, 2, 3)), Bytes().f64(0.5).f64(1).f64(2).f64(3).data);
    EXPECT_EQ(qt_bytes(QTransform(1, 2, 3, 4, 5, 6, 7, 8, 9)),
              Bytes().f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).f64(7).f64(8).f64(9).data);
    // An empty path is just a zero count, with no start index and no fill rule behind it.
    EXPECT_EQ(qt_bytes(QPainterPath()), Bytes().i32(0).data);
    QPainterPath path;
    path.moveTo(1, 2);
    path.lineTo(3, 4);
    path.setFillRule(Qt::WindingFill);
    // Two elements, each with its type (0 for a move, 1 for a line) and its point, then the index
    // at which the current subpath starts, then 1 for the winding fill rule.
    EXPECT_EQ(qt_bytes(path), Bytes().i32(2).i32(0).f64(1).f64(2).i32(1).f64(3).f64(4).i32(0).i32(1).data);
    // After the colour model come alpha, red, green, blue and a padding word. An 8-bit channel is
    // widened by repeating its byte, so alpha 4 becomes 0x0404.
    EXPECT_EQ(qt_bytes(QColor(1, 2, 3, 4)), Bytes().i8(1).u16(0x0404).u16(0x0101).u16(0x0202).u16(0x0303).u16(0).data);
    EXPECT_EQ(qt_bytes(QByteArray("ab")), Bytes().i32(2).bytes("ab").data);
    // A null array is marked by ff ff ff ff in place of a length, which keeps it apart from an
    // empty one with length 0.
    EXPECT_EQ(qt_bytes(QByteArray()), Bytes().raw(0xffffffffu, 4).data);
    EXPECT_EQ(qt_bytes(QVector<quint32>{0xff010203u}), Bytes().i32(1).raw(0xff010203u, 4).data);
    // Opaque black: full alpha comes first, and the three colour channels are zero.
    const QByteArray colour = Bytes().i8(1).u16(0xffff).u16(0).u16(0).u16(0).u16(0).data;
    const QByteArray identity = qt_bytes(QTransform());
    EXPECT_EQ(qt_bytes(QBrush(Qt::black)), Bytes().raw(1, 1).bytes(colour).bytes(identity).data);
    QPen pen(QBrush(Qt::black), 0, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setDashOffset(0.5);  // a dash offset makes the pattern a custom one
    EXPECT_EQ(pen.style(), Qt::CustomDashLine);
    // The expected order is style, cap and join merged into 16 bits, the cosmetic flag, width,
    // brush, the default miter limit 2, the dash pattern as a count followed by 4 and 2, then the
    // dash offset.
    EXPECT_EQ(QString::fromLatin1(qt_bytes(pen).toHex()), QString::fromLatin1(Bytes()
                                 .u16(quint16(Qt::CustomDashLine | Qt::RoundCap | Qt::RoundJoin))
                                 .raw(0, 1)
                                 .f64(0)
                                 .bytes(qt_bytes(QBrush(Qt::black)))
                                 .f64(2)
                                 .i32(2).f64(4).f64(2)
                                 .f64(0.5)
                                 .raw(0, 1)  // the width was given, not left at its default
                                 .data.toHex()));
}

// Four operations go through a recorder, the encoder and a second device, and must come out equal:
// a clipped path, a path with a dashed pen and a gradient, a pixmap and an image. The values are
// mostly away from the painter's defaults, so a field that is dropped on the way cannot pass as a
// default.
TEST(LegalVectorFormatTest, RecordedOperationsSurviveEncodingAndDecoding)
{
    LegalVectorResource recorder;
    recorder.set_size(QSize(200, 100));
    QPainter painter(&recorder);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRect(5, 5, 80, 40);
    painter.setClipPath(clip);
    painter.setPen(QPen(Qt::red, 0));
    painter.setBrush(Qt::yellow);
    painter.drawPath(triangle());
    // Clipping is switched off but the path is not removed, so the next operation has to record
    // the flag as well as the path.
    painter.setClipping(false);
    QPen dashed(QColor(10, 20, 30, 200), 2.5, Qt::DashDotLine, Qt::FlatCap, Qt::MiterJoin);
    dashed.setMiterLimit(3);
    painter.setPen(dashed);
    QLinearGradient gradient(0, 0, 100, 0);
    gradient.setColorAt(0, Qt::green);
    gradient.setColorAt(1, QColor(0, 0, 255, 128));
    painter.setBrush(gradient);
    // The rotation applies on top of the translation, so the stored transform mixes both. The
    // reset below keeps it out of the two image operations.
    painter.translate(30, 5);
    painter.rotate(10);
    painter.drawPath(triangle());
    painter.resetTransform();
    painter.setOpacity(0.5);
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.drawPixmap(QRectF(100, 10, 8, 6), QPixmap::fromImage(checker()), QRectF(0, 0, 4, 3));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The source starts at column 1 and leaves out the first one, unlike the pixmap's full source,
    // and the conversion flags differ from Qt's default.
    painter.drawImage(QRectF(120, 10, 8, 6), checker(QImage::Format_RGB32), QRectF(1, 0, 3, 3),
                      Qt::ThresholdDither | Qt::NoOpaqueDetection);
    painter.end();
    const std::vector<Operation>& recorded = recorder.operations();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_TRUE(recorded[0].clipping);
    EXPECT_FALSE(recorded[1].clipping);

    LegalVectorResource decoded;
    ASSERT_TRUE(decoded.load_page(orvane::ui::components::encode_legal_page(recorded)));
    ASSERT_EQ(decoded.operations().size(), recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const Operation& a = recorded[i];
        const Operation& b = decoded.operations()[i];
        EXPECT_EQ(a.kind, b.kind) << i;
        EXPECT_EQ(a.path, b.path) << i;
        EXPECT_EQ(a.clipping, b.clipping) << i;
        // With clipping off the clip path has no effect on the drawing, so the two sides are not
        // required to agree on it.
        if (a.clipping) {
            EXPECT_EQ(a.clip_path, b.clip_path) << i;
        }
        EXPECT_EQ(a.transform, b.transform) << i;
        EXPECT_EQ(a.pen, b.pen) << i;
        EXPECT_EQ(a.brush, b.brush) << i;
        EXPECT_EQ(a.opacity, b.opacity) << i;
        EXPECT_EQ(a.composition_mode, b.composition_mode) << i;
        EXPECT_EQ(a.render_hints, b.render_hints) << i;
        EXPECT_EQ(a.conversion_flags, b.conversion_flags) << i;
        EXPECT_EQ(a.target, b.target) << i;
        EXPECT_EQ(a.source, b.source) << i;
        EXPECT_EQ(a.image, b.image) << i;
        // QPixmap has no usable comparison by value, so the contents are compared as images.
        EXPECT_EQ(a.pixmap.toImage(), b.pixmap.toImage()) << i;
    }
    // The loop shows only that both sides agree. These checks name the values, so a property lost
    // while recording, and therefore equal on both sides, is still noticed. Width 0 matters
    // because it means a one-pixel line at any scale.
    EXPECT_EQ(decoded.operations()[0].pen.widthF(), 0);
    EXPECT_EQ(decoded.operations()[1].pen.style(), Qt::DashDotLine);
    EXPECT_EQ(decoded.operations()[1].brush.style(), Qt::LinearGradientPattern);
    EXPECT_EQ(decoded.operations()[2].opacity, 0.5);
    EXPECT_EQ(decoded.operations()[2].composition_mode, int(QPainter::CompositionMode_Multiply));
    EXPECT_EQ(decoded.operations()[3].conversion_flags, int(Qt::ThresholdDither | Qt::NoOpaqueDetection));
}

// Each row changes one thing in a valid list and says whether the page may still load. The table
// marks the line between damage and tolerated oddities: spare bytes after a style and an empty
// path are accepted, while a zero count or an index equal to its count is not.
TEST(LegalVectorFormatTest, DamagedDrawingListsFailThePage)
{
    const struct {
        const char* what;
        std::function<void(ListSpec&)> change;
        bool loads;
    } cases[] = {
        {"intact", [](ListSpec&) {}, true},
        {"magic LVR3", [](ListSpec& s) { s.magic = "LVR3"; }, false},
        {"path count 0", [](ListSpec& s) { s.path_count = 0; }, false},
        {"path count -1", [](ListSpec& s) { s.path_count = -1; }, false},
        {"style count 0", [](ListSpec& s) { s.style_count = 0; }, false},
        {"style count -1", [](ListSpec& s) { s.style_count = -1; }, false},
        {"operation count 0", [](ListSpec& s) { s.op_count = 0; }, false},
        {"operation count -1", [](ListSpec& s) { s.op_count = -1; }, false},
        {"path index P", [](ListSpec& s) { s.path_index = s.path_count; }, false},
        {"style index S", [](ListSpec& s) { s.style_index = s.style_count; }, false},
        {"kind 3", [](ListSpec& s) { s.kind = 3; }, false},
        {"pixmap", [](ListSpec& s) { s.kind = 1; }, true},
        {"image", [](ListSpec& s) { s.kind = 2; }, true},
        {"image bits one byte short", [](ListSpec& s) { s.kind = 2; s.bits_delta = -1; }, false},
        {"style blob cut", [](ListSpec& s) { s.style_cut = 1; }, false},
        {"style blob with three more bytes", [](ListSpec& s) { s.style_tail = "xyz"; }, true},
        {"empty path", [](ListSpec& s) { s.empty_path = true; }, true},
    };
    // The change runs on a freshly defaulted spec, so `s.path_count` is 1 when the index case
    // reads it, and the index tested is one past the last.
    for (const auto& c : cases) {
        ListSpec spec;
        c.change(spec);
        EXPECT_EQ(loads(drawing_list(spec)), c.loads) << c.what;
    }
    LegalVectorResource device;
    EXPECT_FALSE(device.load_page(drawing_list(ListSpec())));  // not zlib
    EXPECT_FALSE(device.load_page(QByteArray()));

    // The device that has just refused two payloads is used again: an earlier failure must not
    // stop a good page from loading.
    ListSpec empty;
    empty.empty_path = true;
    ASSERT_TRUE(device.load_page(qCompress(drawing_list(empty))));
    // The empty path keeps its place in the list and decodes to an empty path, so the operation
    // that refers to it still finds one.
    EXPECT_TRUE(device.operations().at(0).path.isEmpty());

    // Text painted onto the device is counted, never recorded: such a page
    // cannot be drawn.
    LegalVectorResource texts;
    texts.set_size(QSize(100, 50));
    {
        // The inner block ends the painter before the device is questioned and loaded.
        QPainter painter(&texts);
        painter.drawPath(triangle());
        painter.drawText(QPointF(10, 20), QStringLiteral("x"));
    }
    EXPECT_EQ(texts.text_item_count(), 1);
    EXPECT_EQ(texts.operations().size(), 1u);
    // The payload holds one ordinary path operation. What differs from the loads that succeed is
    // the device, which has counted a piece of text.
    EXPECT_FALSE(texts.load_page(orvane::ui::components::encode_legal_page(texts.operations())));
}

// The fields 0, 1 and 2 are the path, style and operation counts. Each one in turn claims
// 2147483647 entries in a list of a few hundred bytes at most, so a reader that reserved room by
// the count would ask for a huge block before noticing that the data ends.
TEST(LegalVectorFormatTest, HugeCountsInAShortListFailAtOnce)
{
    for (const int field : {0, 1, 2}) {
        ListSpec spec;
        QByteArray list = drawing_list(spec);
        QDataStream patch(&list, QIODevice::ReadWrite);
        prepared(patch);
        // The path count sits after the magic; the style and operation
        // counts are rewritten by building a list that stops right there.
        if (field == 0) {
            // The write replaces the four count bytes in place; the one real path and everything
            // after it stay.
            patch.device()->seek(4);
            patch << std::numeric_limits<qint32>::max();
        } else {
            // drawing_list() cannot build these lists, because it would write as many entries as
            // the count says. So the head is written by hand up to the large count, after one
            // complete path and, for field 2, one complete style.
            spec.style_count = field == 1 ? std::numeric_limits<qint32>::max() : 1;
            spec.op_count = field == 2 ? std::numeric_limits<qint32>::max() : 1;
            QByteArray head;
            QDataStream out(&head, QIODevice::WriteOnly);
            prepared(out);
            out.writeRawData("LVR4", 4);
            out << qint32(1) << triangle() << spec.style_count;
            if (field == 2)
                out << style_blob(spec) << spec.op_count;
            list = head;
        }
        EXPECT_FALSE(loads(list)) << field;
    }
    // An image whose byte size overflows is refused before it is made.
    QByteArray list;
    // A width and height of 2^30 at four bytes per pixel come to 2^62 bytes, and a single row to
    // 2^32, which no longer fits in 32 bits. Just four bytes of pixels follow.
    QDataStream out(&list, QIODevice::WriteOnly);
    prepared(out);
    out.writeRawData("LVR4", 4);
    out << qint32(1) << triangle() << qint32(1) << style_blob(ListSpec()) << qint32(1) << qint32(2) << qint32(0)
        << qint32(0) << QTransform() << QRectF() << QRectF() << QSize(1 << 30, 1 << 30)
        << qint32(QImage::Format_ARGB32) << 1.0 << QVector<quint32>() << QByteArray("abcd");
    EXPECT_FALSE(loads(list));
}

// --- Pages on screen -----------------------------------------------------------------

std::vector<Operation> sample_operations()
{
    // Six bars in different blues, stepping down and to the right over a 400 by 300 page. Tests
    // rely on their number and on the gaps between them.
    LegalVectorResource recorder;
    recorder.set_size(QSize(400, 300));
    // Declared after the recorder, the painter is destroyed before it, so the device outlives the
    // painting done on it.
    QPainter painter(&recorder);
    painter.setRenderHint(QPainter::Antialiasing);
    // Row 0 covers x 20 to 320 and y 20 to 45, row 5 covers x 70 to 370 and y 245 to 270, so all
    // bars lie inside the page. Odd rows also get a hairline outline.
    for (int row = 0; row < 6; ++row) {
        painter.setPen(row % 2 ? QPen(Qt::darkRed, 0) : QPen(Qt::NoPen));
        painter.setBrush(QColor(20 * row, 80, 160));
        QPainterPath bar;
        bar.addRect(20 + 10 * row, 20 + 45 * row, 300, 25);
        painter.drawPath(bar);
    }
    return recorder.operations();
}

// Draws a page onto a white image whose whole area is the target. `exposed` is given in image
// pixels, not page units, and only tells the device what it may leave out; no clip is set here.
QImage render(LegalVectorResource& device, const QSize& size, const QRectF& exposed, int fit = 0,
              const QRectF& page = QRectF(0, 0, 400, 300))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    device.draw_page(painter, page, fit, QRectF(QPointF(), size), exposed);
    return image;
}

TEST(LegalDocumentPageTest, ReplayCullsOutsideTheExposedStripAndMatchesAFullRepaintInside)
{
    LegalVectorResource device;
    ASSERT_TRUE(device.load_page(orvane::ui::components::encode_legal_page(sample_operations())));
    const QSize size(800, 600);
    const QImage full = render(device, size, QRectF(QPointF(), size));
    EXPECT_EQ(device.drawn_count(), 6);
    // At 800 by 600 the page is scaled by two, so bar r covers y 40 + 90r to 90 + 90r. The strip
    // runs from 200 to 260 and meets just bar 2, at 220 to 270; bar 1 ends at 180 and bar 3 starts
    // at 310.
    const QRect strip(0, 200, 800, 60);
    QImage part(size, QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::white);
    {
        QPainter painter(&part);
        // The clip keeps the pixels inside the strip, as in a partial widget repaint, while the
        // last argument of draw_page() lets it skip operations.
        painter.setClipRect(strip);
        device.draw_page(painter, QRectF(0, 0, 400, 300), 0, QRectF(QPointF(), size), strip);
    }
    // The count covers the latest draw_page() call alone: it was 6 after the full repaint and has
    // to be lower now.
    EXPECT_LT(device.drawn_count(), 6);
    EXPECT_GT(device.drawn_count(), 0);
    // Skipping operations must not change a pixel of what is exposed.
    EXPECT_EQ(part.copy(strip), full.copy(strip));

    // A hairline bar lying just under a strip, closer than its margin, is
    // still drawn; one well away is not.
    LegalVectorResource line;
    {
        LegalVectorResource recorder;
        recorder.set_size(QSize(400, 300));
        QPainter painter(&recorder);
        painter.setPen(QPen(Qt::black, 0));
        QPainterPath path;
        path.moveTo(10, 103);
        path.lineTo(300, 103);
        painter.drawPath(path);
        painter.end();
        ASSERT_TRUE(line.load_page(orvane::ui::components::encode_legal_page(recorder.operations())));
    }
    // The line lies at y 103 and the scale is 1. It is 3 pixels below a strip ending at 100 and is
    // drawn; for the strip ending at 90 it is 13 pixels away and is skipped.
    render(line, QSize(400, 300), QRectF(0, 0, 400, 100));
    EXPECT_EQ(line.drawn_count(), 1);
    render(line, QSize(400, 300), QRectF(0, 0, 400, 90));
    EXPECT_EQ(line.drawn_count(), 0);
}

TEST(LegalDocumentPageTest, FitModesAndThePaintersStateAfterwards)
{
    LegalVectorResource device;
    LegalVectorResource recorder;
    recorder.set_size(QSize(100, 100));
    {
        QPainter painter(&recorder);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        QPainterPath square;
        square.addRect(0, 0, 100, 100);
        painter.drawPath(square);
    }
    ASSERT_TRUE(device.load_page(orvane::ui::components::encode_legal_page(recorder.operations())));
    const QRectF page(0, 0, 100, 100);
    // Fit mode 1 in a wider target: equal white margins left and right.
    QImage fitted = render(device, QSize(300, 100), QRectF(0, 0, 300, 100), 1, page);
    // The page keeps scale 1 because the height is the limit, and the 200 spare columns are split
    // evenly. Black therefore covers columns 100 to 199, and the checks sit on both sides of each
    // edge.
    EXPECT_EQ(fitted.pixelColor(50, 50), QColor(Qt::white));
    EXPECT_EQ(fitted.pixelColor(150, 50), QColor(Qt::black));
    EXPECT_EQ(fitted.pixelColor(250, 50), QColor(Qt::white));
    EXPECT_EQ(fitted.pixelColor(99, 50), QColor(Qt::white));
    EXPECT_EQ(fitted.pixelColor(100, 50), QColor(Qt::black));
    EXPECT_EQ(fitted.pixelColor(199, 50), QColor(Qt::black));
    EXPECT_EQ(fitted.pixelColor(200, 50), QColor(Qt::white));
    // Fit mode 0 stretches to the whole target.
    QImage stretched = render(device, QSize(300, 100), QRectF(0, 0, 300, 100), 0, page);
    // The page is stretched three times in width, so black reaches nearly to both borders.
    EXPECT_EQ(stretched.pixelColor(2, 50), QColor(Qt::black));
    EXPECT_EQ(stretched.pixelColor(297, 50), QColor(Qt::black));

    // The pixels do not matter here and are left unset; only the painter's state is looked at. It
    // is given settings that the replay has to replace for its own drawing and put back
    // afterwards.
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.translate(3, 4);
    painter.setPen(QPen(Qt::green, 3));
    painter.setBrush(Qt::cyan);
    painter.setOpacity(0.7);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const QTransform transform = painter.worldTransform();
    device.draw_page(painter, page, 0, QRectF(0, 0, 50, 50), QRectF(0, 0, 50, 50));
    EXPECT_EQ(painter.worldTransform(), transform);
    EXPECT_EQ(painter.pen(), QPen(Qt::green, 3));
    EXPECT_EQ(painter.brush(), QBrush(Qt::cyan));
    EXPECT_EQ(painter.opacity(), 0.7);
    EXPECT_EQ(painter.renderHints(), QPainter::TextAntialiasing);
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Plus);
    // The painter came without a clip and must leave without one, although the replay is given an
    // exposed area.
    EXPECT_FALSE(painter.hasClipping());
}

TEST(LegalDocumentPageTest, SizeHintsKeepThePagesAspect)
{
    // The expected heights follow the pixel size: 1000 * 1122 / 793 is 1414.9, rounded to 1415,
    // and a width of 1109 gives 1569.
    const LegalDocumentPage a4(QSize(793, 1122), QRectF(0, 0, 793.73334, 1122.5333), 0, QByteArray("x"));
    EXPECT_EQ(a4.sizeHint(), QSize(1109, 1569));
    EXPECT_EQ(a4.heightForWidth(1000), 1415);
    EXPECT_TRUE(a4.hasHeightForWidth());
    EXPECT_EQ(a4.minimumSizeHint(), QSize(0, 0));
    // A width of zero leaves no ratio to compute, so the height has to come out as 0 and not as
    // the result of a division by zero.
    const LegalDocumentPage flat(QSize(0, 1122), QRectF(0, 0, 1, 1), 0, QByteArray("x"));
    EXPECT_EQ(flat.sizeHint().height(), 0);
    EXPECT_EQ(flat.heightForWidth(1000), 0);
}

TEST(LegalDocumentPageTest, AFailedPageShowsTheErrorTextAndIsDecodedOnce)
{
    LegalDocumentPage page(QSize(400, 300), QRectF(0, 0, 400, 300), 0, QByteArray("not a page"));
    page.resize(400, 300);
    QImage first(400, 300, QImage::Format_ARGB32_Premultiplied);
    // Red marks pixels that the page did not paint; the white corner checked below proves that it
    // fills its background even when it has nothing to draw.
    first.fill(Qt::red);
    page.render(&first);
    // Decoding happens by the first paint. After it the page lets go of the payload, whether or
    // not it could be decoded, and remembers the outcome.
    EXPECT_EQ(page.decode_count(), 1);
    EXPECT_FALSE(page.drawable());
    EXPECT_FALSE(page.holds_payload());
    EXPECT_EQ(first.pixelColor(2, 2), QColor(Qt::white));
    // The text sits in the middle and nowhere near the corners.
    int dark_middle = 0;
    // The area covers 8000 pixels around the centre; more than 20 dark ones are enough to show
    // text without depending on the font.
    for (int x = 100; x < 300; ++x)
        for (int y = 130; y < 170; ++y)
            dark_middle += first.pixelColor(x, y).lightness() < 128 ? 1 : 0;
    EXPECT_GT(dark_middle, 20);
    // This image is not filled first, so being equal to the first one also shows that the page
    // painted every pixel.
    QImage second(400, 300, QImage::Format_ARGB32_Premultiplied);
    page.render(&second);
    EXPECT_EQ(page.decode_count(), 1);
    EXPECT_EQ(second, first);

    LegalDocumentPage good(QSize(400, 300), QRectF(0, 0, 400, 300), 0,
                           orvane::ui::components::encode_legal_page(sample_operations()));
    good.resize(400, 300);
    EXPECT_TRUE(good.holds_payload());
    QImage drawn(400, 300, QImage::Format_ARGB32_Premultiplied);
    good.render(&drawn);
    EXPECT_TRUE(good.drawable());
    EXPECT_FALSE(good.holds_payload());
    // The point lies inside the first bar, whose colour is (0, 80, 160).
    EXPECT_NE(drawn.pixelColor(150, 32), QColor(Qt::white));
}

// --- The dialog ------------------------------------------------------------------------

QByteArray page_payload()
{
    return orvane::ui::components::encode_legal_page(sample_operations());
}

// The fields are pixel size, page rectangle, fit mode and payload, in the order in which a
// document stores them.
LegalPageRecord good_page()
{
    return {QSize(400, 300), QRectF(0, 0, 400, 300), 0, page_payload()};
}

// The document header takes 12 bytes: four of magic, then version and page count. Both numbers are
// free, so that they can contradict the records that follow.
QByteArray header(qint32 version, qint32 count)
{
    return Bytes().bytes("VKRD").i32(version).i32(count).data;
}

// Encodes a whole document and drops its 12-byte header, leaving bare page records that can be put
// behind any header().
QByteArray records(const std::vector<LegalPageRecord>& pages)
{
    return orvane::ui::components::encode_legal_document(pages).mid(12);
}

// Fixture documents under ":/legal/" from a resource file made with rcc.
class LegalDocumentDialogTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite: it writes the documents, compiles them with
    // rcc and registers the result, so the dialog finds them by the same kind of path as a
    // built-in one.
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        // The "cut" document stops inside its second record: size takes 8 bytes and the rectangle
        // 32, so 30 bytes end within the rectangle. "huge" promises far more pages than the one it
        // has, and "empty-third" has a third page without payload.
        const std::vector<std::pair<const char*, QByteArray>> files = {
            {"two", header(3, 2) + records({good_page(), good_page()}) + "trailing bytes"},
            {"v2", header(2, 1) + records({good_page()})},
            {"v4", header(4, 1) + records({good_page()})},
            {"none", header(3, 0)},
            {"negative", header(3, -1)},
            {"cut", header(3, 2) + records({good_page()}) + records({good_page()}).left(30)},
            {"empty-third", header(3, 5) + records({good_page(), good_page(),
                                                    {QSize(400, 300), QRectF(0, 0, 400, 300), 0, QByteArray()},
                                                    good_page(), good_page()})},
            {"huge", header(3, std::numeric_limits<qint32>::max()) + records({good_page()})},
        };
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/legal\">");
        for (const auto& [name, bytes] : files) {
            // The file object ends with each round of the loop, which closes the file and puts its
            // bytes on disk before rcc reads it.
            QFile file(dir_->filePath(QString::fromLatin1(name) + ".qvl"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            qrc += QStringLiteral("<file>%1.qvl</file>").arg(QLatin1String(name));
        }
        qrc += QStringLiteral("</qresource></RCC>");
        QFile qrc_file(dir_->filePath("fixtures.qrc"));
        ASSERT_TRUE(qrc_file.open(QIODevice::WriteOnly));
        qrc_file.write(qrc.toUtf8());
        // Closed by hand because rcc runs while this object is still alive and might otherwise
        // find an incomplete file.
        qrc_file.close();
        // The environment must name the rcc program. If it is missing or cannot be started,
        // execute() returns a negative number and the set-up fails here.
        const QString rcc = qEnvironmentVariable("ORVANE_RCC");
        ASSERT_EQ(QProcess::execute(rcc, {"-binary", qrc_file.fileName(), "-o", dir_->filePath("fixtures.rcc")}), 0)
            << rcc.toStdString();
        ASSERT_TRUE(QResource::registerResource(dir_->filePath("fixtures.rcc")));
    }
    static void TearDownTestSuite()
    {
        // Deleting the directory object also removes the files in it.
        delete dir_;
        dir_ = nullptr;
    }

    // What one dialog presented, copied out so that it can be checked after the dialog is gone.
    struct Shown {
        int pages = 0;
        int page_property = 0;
        bool error = false;
    };
    // Opens a document over an owner that is not shown and reports what the panel holds. The pages
    // are counted as widgets and also read from the dialog's property, so the two can be checked
    // against each other.
    Shown open(const QString& id)
    {
        QWidget owner;
        owner.resize(1000, 1000);
        auto* dialog = new LegalDocumentDialog(&owner, id, QStringLiteral("标题"), QStringLiteral("返回"));
        Shown shown;
        shown.pages = dialog->panel()->findChildren<LegalDocumentPage*>().size();
        shown.page_property = dialog->property("documentPageCount").toInt();
        // Without an error label the result is null and `error` stays false; a label with any
        // other text counts as no error too.
        auto* error = dialog->panel()->findChild<QLabel*>(QStringLiteral("legalDocumentError"));
        shown.error = error && error->text() == QString::fromUtf8(kError);
        delete dialog;
        return shown;
    }

    static inline QTemporaryDir* dir_ = nullptr;
};

// Pages read before the damage stay visible beside the error, as "cut" and "huge" show with one
// page each. A wrong version or a count below one gives the error alone, and bytes after the last
// promised record are ignored.
TEST_F(LegalDocumentDialogTest, TheHeaderAndPageRecordsDecideWhatShows)
{
    const struct {
        const char* id;
        int pages;
        bool error;
    } cases[] = {
        {"two", 2, false}, {"v2", 0, true},       {"v4", 0, true},  {"none", 0, true}, {"negative", 0, true},
        {"cut", 1, true},  {"empty-third", 3, true}, {"huge", 1, true}, {"no-such-document", 0, true},
    };
    for (const auto& c : cases) {
        const Shown shown = open(QString::fromLatin1(c.id));
        EXPECT_EQ(shown.pages, c.pages) << c.id;
        EXPECT_EQ(shown.page_property, c.pages) << c.id;
        EXPECT_EQ(shown.error, c.error) << c.id;
    }
}

TEST_F(LegalDocumentDialogTest, ThePanelFitsItsOwnersHeight)
{
    QWidget owner;
    owner.resize(1300, 1000);
    owner.show();
    auto* dialog = new LegalDocumentDialog(&owner, QStringLiteral("two"), QStringLiteral("用户协议"),
                                           QStringLiteral("返回登录"));
    EXPECT_EQ(dialog->objectName(), "legalDocumentDialog");
    EXPECT_EQ(dialog->property("document").toString(), "two");
    // The expected sizes belong to an owner of 1300 by 1000.
    EXPECT_EQ(dialog->panel()->height(), 924);
    EXPECT_EQ(dialog->panel()->width(), 1162);
    auto* scroll = dialog->panel()->findChild<QScrollArea*>(QStringLiteral("legalDocumentScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->sizeAdjustPolicy(), QAbstractScrollArea::AdjustIgnored);
    EXPECT_EQ(dialog->body_layout()->spacing(), 7);
    EXPECT_EQ(dialog->body_layout()->contentsMargins(), QMargins());
    EXPECT_EQ(dialog->panel()->findChild<QAbstractButton*>(QStringLiteral("legalDocumentDone"))->text(), "返回登录");
    // At 40 pixels the panel ends at height 0 and not at a negative one. Going back to 1000 must
    // give 924 again, so the result depends on the owner's present height and not on earlier
    // sizes.
    for (const auto& [height, panel] : {std::pair{700, 647}, std::pair{40, 0}, std::pair{1000, 924}}) {
        owner.resize(1300, height);
        // Lets pending resize and layout events run before the height is read.
        QApplication::processEvents();
        EXPECT_EQ(dialog->panel()->height(), panel) << height;
    }
    delete dialog;
}

// The shipped documents live under the same ":/legal/" prefix as the fixtures but under other
// names, so both can be opened. The counts have to be changed here when a document gains or loses
// a page.
TEST_F(LegalDocumentDialogTest, TheShippedDocumentsOpenWithAllTheirPages)
{
    for (const auto& [id, count] : {std::pair{"user", 8}, std::pair{"privacy", 15}, std::pair{"disclaimer", 2}}) {
        const Shown shown = open(QString::fromLatin1(id));
        EXPECT_EQ(shown.pages, count) << id;
        EXPECT_FALSE(shown.error) << id;
    }
}

TEST(LegalDocumentFilesTest, EveryShippedPageDecodesAndDrawsAndTheGeneratorIsRepeatable)
{
    for (const char* id : {"user", "privacy", "disclaimer"}) {
        QFile file(QStringLiteral(":/legal/%1.qvl").arg(QLatin1String(id)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << id;
        QDataStream in(&file);
        prepared(in);
        // Declares the header fields; reading the magic as an integer just moves the stream past
        // its four bytes, and the version and count behind it steer the rest.
        qint32 magic = 0, version = 0, count = 0;
        in >> magic >> version >> count;
        ASSERT_EQ(version, 3) << id;
        for (qint32 i = 0; i < count; ++i) {
            QSize size;
            QRectF rect;
            qint32 fit = -1;
            QByteArray payload;
            in >> size >> rect >> fit >> payload;
            // Checked before the values are compared, so a record that ends too early is reported
            // as such.
            ASSERT_EQ(in.status(), QDataStream::Ok) << id << i;
            EXPECT_EQ(size, QSize(793, 1122));
            EXPECT_EQ(rect, QRectF(0, 0, 793.73334, 1122.5333));
            EXPECT_EQ(fit, 0);
            LegalVectorResource device;
            ASSERT_TRUE(device.load_page(payload)) << id << i;
            // 7 is the sum of Qt's flags for antialiasing (1), text antialiasing (2) and smooth
            // pixmap scaling (4).
            for (const Operation& op : device.operations())
                EXPECT_EQ(op.render_hints, 7);
            // About half the page size, with the same proportions to within a pixel.
            const QImage image = render(device, QSize(397, 561), QRectF(0, 0, 397, 561), 0, rect);
            int dark = 0;
            // Looks at every second pixel both ways, some 56000 in all. More than 50 darker ones
            // rule out a page that decodes but draws blank.
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    dark += image.pixelColor(x, y).lightness() < 200 ? 1 : 0;
            EXPECT_GT(dark, 50) << id << i;
        }
    }

    // Two runs of the generator write the same bytes.
    const QString generator = qEnvironmentVariable("ORVANE_LEGAL_GENERATOR");
    const QString sources = qEnvironmentVariable("ORVANE_SOURCE_DIR") + "/ui/components/legal";
    QTemporaryDir a, b;
    // Each run gets a directory of its own, so the second cannot pick up output of the first.
    for (QTemporaryDir* dir : {&a, &b})
        ASSERT_EQ(QProcess::execute(generator, {"--source-dir", sources, "--out-dir", dir->path()}), 0);
    for (const char* id : {"user", "privacy", "disclaimer"}) {
        QFile first(a.filePath(QString::fromLatin1(id) + ".qvl"));
        QFile second(b.filePath(QString::fromLatin1(id) + ".qvl"));
        ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        // Kept in a variable because the file is at its end after reading, and the bytes are
        // needed for two comparisons.
        const QByteArray bytes = first.readAll();
        EXPECT_EQ(bytes, second.readAll()) << id;
        // The embedded file must equal fresh output too, so a change to the sources or the
        // generator fails here until the shipped document matches it.
        QFile shipped(QStringLiteral(":/legal/%1.qvl").arg(QLatin1String(id)));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        EXPECT_EQ(bytes, shipped.readAll()) << id;
    }
}

}  // namespace
