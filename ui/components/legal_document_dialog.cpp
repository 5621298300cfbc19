/*
 * Builds a scrolling dialog out of a packed document file. The constructor makes the embedded
 * resource available, sizes the panel, then reads the file record by record, turning page records
 * into widgets that decode their own payload later. A failed read keeps the pages added so far and
 * puts an error line below them. After construction the event filter refits the panel height when
 * the owner or host is resized.
 */
#include "ui/components/legal_document_dialog.h"

#include "ui/components/button.h"
#include "ui/components/legal_document_page.h"
#include "ui/components/line_label.h"
#include "ui/components/window_canvas.h"

#include <QDataStream>
#include <QEvent>
#include <QFile>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

// Q_INIT_RESOURCE declares the resource's initialiser in the global
// namespace; the library is static, so nothing else pulls it in.
static void init_legal_documents()
{
    Q_INIT_RESOURCE(legal_documents);
}

namespace orvane::ui::components {

namespace {

constexpr qint32 kFileMagic = 0x564B5244;  // "VKRD"
constexpr qint32 kFileVersion = 3;
constexpr int kPanelMaxHeight = 924;

}  // namespace

LegalDocumentDialog::LegalDocumentDialog(QWidget* owner, const QString& document, const QString& title,
                                         const QString& done_text)
    : FormDialog(QStringLiteral("legalDocument"), title, owner, true)
{
    static std::once_flag resources;
    // Has to run before add_pages opens a ":/legal/" path; call_once keeps later dialogs from
    // registering the resource again.
    std::call_once(resources, [] { init_legal_documents(); });
    set_design_width(880);
    fit_panel_height();
    if (auto* scroll = panel()->findChild<QScrollArea*>(QStringLiteral("legalDocumentBodyScroll"))) {
        scroll->setObjectName(QStringLiteral("legalDocumentScroll"));
        scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    }
    body_layout()->setContentsMargins(0, 0, 0, 0);
    body_layout()->setSpacing(7);

    int pages = 0;
    // The count is filled in on failure too: a file that breaks off inside its third record
    // reports two pages, with the error line beneath them.
    if (!add_pages(document, &pages)) {
        auto* error = new LineLabel(QStringLiteral("协议资源无法读取或解析"));
        error->setObjectName(QStringLiteral("legalDocumentError"));
        error->setStyleSheet(QStringLiteral("color:#b2463e;"));
        body_layout()->addWidget(error);
    }
    setProperty("document", document);
    setProperty("documentPageCount", pages);
    Button* done = add_done_button(QStringLiteral("legalDocument"), false);
    done->setText(done_text);
}

LegalDocumentDialog::~LegalDocumentDialog() = default;

bool LegalDocumentDialog::add_pages(const QString& document, int* pages)
{
    QFile file(QStringLiteral(":/legal/%1.qvl").arg(document));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    // Version, byte order and float precision must match those encode_legal_document writes with,
    // or the fields are misread.
    in.setVersion(QDataStream::Qt_5_15);
    in.setByteOrder(QDataStream::BigEndian);
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    qint32 magic = 0;
    qint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != kFileMagic || version != kFileVersion || count <= 0)
        return false;
    // Nothing is reserved by the count: reading stops at the first record
    // the file does not hold.
    for (qint32 i = 0; i < count; ++i) {
        QSize page_size;
        QRectF page_rect;
        qint32 fit_mode = 0;
        QByteArray payload;
        in >> page_size >> page_rect >> fit_mode >> payload;
        if (in.status() != QDataStream::Ok)
            return false;
        // Added before the emptiness check, so a record that reads completely but is unusable
        // still shows and counts as a page, and reading stops after it.
        body_layout()->addWidget(new LegalDocumentPage(page_size, page_rect, fit_mode, payload));
        ++*pages;
        if (payload.isEmpty() || page_size.isEmpty() || page_rect.isEmpty())
            return false;
    }
    return true;
}

void LegalDocumentDialog::fit_panel_height()
{
    const int height = canvas()->content_design_size().height();
    // A content height of 700 gives a panel of 647; from 977 up it stays at 924, and below 53 it
    // is 0 rather than negative.
    panel()->setFixedHeight(std::min(std::max(height - 53, 0), kPanelMaxHeight));
}

bool LegalDocumentDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The base class handles the event first and its answer is returned unchanged, so refitting
    // never consumes a resize.
    const bool result = FormDialog::eventFilter(watched, event);
    if (event->type() == QEvent::Resize && (watched == owner() || watched == host()))
        fit_panel_height();
    return result;
}

}  // namespace orvane::ui::components
