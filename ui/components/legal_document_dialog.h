#pragma once

#include "ui/components/form_dialog.h"

namespace orvane::ui::components {

// A legal document (":/legal/<id>.qvl": the user agreement, the privacy
// policy, the disclaimer) in a scrolling form dialog over its owner: one
// page widget per page record, 7 px apart, then "协议资源无法读取或解析"
// when the file or a record could not be read. One footer button leads
// back. The panel is as tall as the owner allows, up to 924 px.
//
// Properties: "document" (the id) and "documentPageCount" (pages shown).
// The caller creates it with new, then shows, raises and focuses it; it
// deletes itself when closed.
class LegalDocumentDialog : public FormDialog {
    Q_OBJECT
public:
    LegalDocumentDialog(QWidget* owner, const QString& document, const QString& title, const QString& done_text);
    ~LegalDocumentDialog() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit_panel_height();
    // Adds the pages of the file; true when every page was read and valid.
    bool add_pages(const QString& document, int* pages);
};

}  // namespace orvane::ui::components
