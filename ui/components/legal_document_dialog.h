#pragma once

#include "ui/components/form_dialog.h"

namespace orvane::ui::components {

// A legal document (user agreement, privacy policy, disclaimer) shown in a
// scrolling form dialog over its owner, with one footer button that leads
// back. No document resource ships yet: the body holds only the line that
// says the document cannot be read.
//
// Properties: "document" (the id) and "documentPageCount" (pages shown).
// The caller creates it with new, then shows, raises and focuses it; it
// deletes itself when closed.
class LegalDocumentDialog : public FormDialog {
    Q_OBJECT
public:
    LegalDocumentDialog(QWidget* owner, const QString& document, const QString& title, const QString& done_text);
    ~LegalDocumentDialog() override;
};

}  // namespace orvane::ui::components
