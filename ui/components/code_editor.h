#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace orvane::ui::components {

// The multi-line field for codes, one per line: every line sits on a fixed
// 24.05 design px pitch, centred in its slot, and a grey hint on the same
// pitch shows while the field is empty.
class CodeEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeEditor(QWidget* parent = nullptr);
    ~CodeEditor() override;

    void set_hint_text(const QString& text);
    QString hint_text() const { return hint_text_; }

    // Gives every block the fixed line height (blocks that have it already
    // are left alone, so this never feeds itself).
    void apply_line_height();

    // The line pitch in pixels.
    static double line_pitch();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString hint_text_;
};

}  // namespace orvane::ui::components
