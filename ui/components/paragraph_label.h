#pragma once

#include "ui/components/text_lines.h"

#include <QLabel>
#include <QRawFont>
#include <QVector>

namespace orvane::ui::components {

using ParagraphLine = TextLine;

// One layout of a paragraph label's text for a width.
struct ParagraphLayout {
    QRawFont raw_font;
    QVector<ParagraphLine> lines;
    double widest = 0;          // px
    double pitch = 0;           // px between baselines
    int natural_line_height = 0;  // px, rounded ascent + descent + leading
};

// A word-wrapped plain-text label that lays out and draws its own lines with
// the raw-font path, so that its height for a width is exact.
class ParagraphLabel : public QLabel {
    Q_OBJECT
public:
    explicit ParagraphLabel(const QString& text = QString(), QWidget* parent = nullptr);
    ~ParagraphLabel() override;

    // Distance between baselines in design px; 0: the font's natural height.
    void set_line_height(double design_px);
    double line_height() const { return line_height_; }

    ParagraphLayout layout_paragraph(double width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize margins_size() const;

    double line_height_ = 0;
};

}  // namespace orvane::ui::components
