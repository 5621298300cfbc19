/*
 * Holds a plain text editor to a fixed line pitch and draws its own hint while the document is
 * empty. Each block carries a fixed-height format, renewed after every change of contents, and a
 * custom document layout moves the text lines to multiples of the pitch whenever a block is
 * measured. The hint is laid out by the same formula as the typed lines, so both fall on the same
 * places. All three take the number from line_pitch().
 */
#include "ui/components/code_editor.h"

#include "ui/components/design_px.h"
#include "ui/components/typography.h"

#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace orvane::ui::components {

namespace {

// Places each line of a block on the fixed pitch, centred in its slot.
class CodeDocumentLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;
    ~CodeDocumentLayout() override = default;

    QRectF blockBoundingRect(const QTextBlock& block) const override
    {
        QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
        if (!block.isValid() || !block.isVisible())
            return rect;
        const double pitch = CodeEditor::line_pitch();
        QTextLayout* layout = block.layout();
        const int lines = layout->lineCount();
        for (int i = 0; i < lines; ++i) {
            QTextLine line = layout->lineAt(i);
            line.setPosition(QPointF(line.position().x(), (pitch - line.height()) / 2 + i * pitch));
        }
        rect.setHeight(lines * pitch);
        return rect;
    }
};

// QString::number ignores the locale, so the style sheet gets a decimal point and never a comma.
QString number(double value)
{
    return QString::number(value, 'g', 12);
}

}  // namespace

double CodeEditor::line_pitch()
{
    return scale_design_px(24.05);
}

CodeEditor::CodeEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setFont(make_ui_font(this, 13, kWeightNormal));
    QPalette colours = palette();
    // Set for each colour group, so the text keeps its colour when the window is inactive or the
    // field is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, QColor("#111111"));
        colours.setColor(group, QPalette::PlaceholderText, QColor("#b8b8b8"));
    }
    setPalette(colours);
    setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: %2px; padding: %3px %4px; "
                                 "background: %5; color: %6; %7 }"
                                 "QPlainTextEdit:focus { border-color: %8; background: %9; }")
                      .arg(QStringLiteral("#e8e8e8"), number(scale_design_px(8)), number(scale_design_px(10)),
                           number(scale_design_px(12)), QStringLiteral("#fafafa"), QStringLiteral("#111111"),
                           ui_font_css(this, 13, kWeightNormal), QStringLiteral("#c9cbd0"),
                           QStringLiteral("#ffffff")));

    auto* document = new QTextDocument(this);
    document->setDefaultFont(font());
    document->setDocumentMargin(0);
    // Must be in place before setDocument(), which refuses a document whose layout is not a
    // QPlainTextDocumentLayout.
    document->setDocumentLayout(new CodeDocumentLayout(document));
    setDocument(document);

    connect(document, &QTextDocument::contentsChange, this, [this] { apply_line_height(); });
    apply_line_height();
    // The formatting just applied would otherwise be an undo step the user never made.
    document->clearUndoRedoStacks();
}

CodeEditor::~CodeEditor() = default;

void CodeEditor::set_hint_text(const QString& text)
{
    hint_text_ = text;
    viewport()->update();
}

void CodeEditor::apply_line_height()
{
    QTextDocument* doc = document();
    const double pitch = line_pitch();
    const auto at_pitch = [pitch](const QTextBlock& block) {
        const QTextBlockFormat format = block.blockFormat();
        // The exact comparison of doubles holds because the stored height came from line_pitch()
        // too.
        return format.lineHeightType() == QTextBlockFormat::FixedHeight && format.lineHeight() == pitch;
    };
    bool needed = false;
    // A read-only pass first, so typing within a line opens no edit block.
    for (QTextBlock block = doc->begin(); block.isValid() && !needed; block = block.next())
        needed = !at_pitch(block);
    if (!needed)
        return;

    // Merging formats changes the document, and contentsChange would call this method again from
    // inside its own edit. The earlier state is put back at the end, so signals a caller had
    // blocked stay blocked.
    const bool was_blocked = doc->blockSignals(true);
    QTextBlockFormat format;
    format.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
    // Joined to the user's edit, so one undo takes back both.
    QTextCursor cursor(doc);
    cursor.joinPreviousEditBlock();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (at_pitch(block))
            continue;
        cursor.setPosition(block.position());
        cursor.mergeBlockFormat(format);
    }
    cursor.endEditBlock();
    doc->blockSignals(was_blocked);
}

void CodeEditor::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (!document()->isEmpty() || hint_text_.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setClipRect(event->rect());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QTextLayout layout(hint_text_, font(), viewport());
    layout.setTextOption(document()->defaultTextOption());
    const double pitch = line_pitch();
    layout.beginLayout();
    // One line per turn, wrapped at the viewport's width; createLine() returns an invalid line
    // once the hint is used up.
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Has to come before height() is read, as the leading is part of the height being centred.
        line.setLeadingIncluded(true);
        line.setLineWidth(viewport()->width());
        line.setPosition(QPointF(0, (pitch - line.height()) / 2 + i * pitch));
    }
    layout.endLayout();
    layout.draw(&painter, contentOffset());
}

}  // namespace orvane::ui::components
