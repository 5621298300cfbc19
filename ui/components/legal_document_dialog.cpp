#include "ui/components/legal_document_dialog.h"

#include "ui/components/button.h"
#include "ui/components/line_label.h"

#include <QVBoxLayout>

namespace orvane::ui::components {

LegalDocumentDialog::LegalDocumentDialog(QWidget* owner, const QString& document, const QString& title,
                                         const QString& done_text)
    : FormDialog(QStringLiteral("legalDocument"), title, owner, true)
{
    set_design_width(880);
    auto* error = new LineLabel(QStringLiteral("协议资源无法读取或解析"), panel());
    error->setObjectName(QStringLiteral("legalDocumentError"));
    error->setStyleSheet(QStringLiteral("color:#b2463e;"));
    body_layout()->addWidget(error);
    setProperty("document", document);
    setProperty("documentPageCount", 0);
    Button* done = add_done_button(QStringLiteral("legalDocument"), false);
    done->setText(done_text);
}

LegalDocumentDialog::~LegalDocumentDialog() = default;

}  // namespace orvane::ui::components
