/*
 * Turns style sheets written in design pixels into sheets for the current screen, using regular
 * expressions. application_style_sheet passes the global sheet and the screen's dpi to
 * scale_style_sheet, which first turns font sizes into points, then adjusts font weights block by
 * block, and last scales the remaining px lengths. The font step must come first, because its
 * result no longer ends in px and so escapes the length scaling.
 */
#include "ui/components/style_sheet.h"

#include "ui/components/design_px.h"
#include "ui/components/typography.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <functional>

namespace orvane::ui::components {

namespace {

// The patterns are compiled once; QRegularExpression is safe to share
// between threads for matching.
const QRegularExpression& font_size_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(font-size:\s*(\d+(?:\.\d+)?)px)"));
    return pattern;
}

const QRegularExpression& length_pattern()
{
    // The optional minus covers negative margins such as -5px. A bare 0 has no unit and is left as
    // it is.
    static const QRegularExpression pattern(QStringLiteral(R"((-?\d+(?:\.\d+)?)px)"));
    return pattern;
}

const QRegularExpression& block_pattern()
{
    // Matches from an opening brace to the next closing one with no brace between, so nested
    // blocks match only at the innermost level.
    static const QRegularExpression pattern(QStringLiteral(R"(\{[^{}]*\})"));
    return pattern;
}

const QRegularExpression& weight_pattern()
{
    // The semicolon is required and is part of the match, so the replacement stands for the whole
    // declaration. A weight that ends its block without a semicolon is not found.
    static const QRegularExpression pattern(
        QStringLiteral(R"(font-weight:\s*(400|500|600|700|normal|bold)\s*;)"));
    return pattern;
}

const QRegularExpression& family_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(font-family:\s*([^;]+);)"));
    return pattern;
}

// Copies `text`, replacing every match of `pattern` by what `replace` makes of it.
QString replace_matches(const QString& text, const QRegularExpression& pattern,
                        const std::function<QString(const QRegularExpressionMatch&)>& replace)
{
    QString out;
    out.reserve(text.size());
    int copied = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Adds the stretch between the previous match and this one. Matching runs over the
        // original text, so inserted text is never matched again.
        out += text.midRef(copied, match.capturedStart() - copied);
        out += replace(match);
        copied = match.capturedEnd();
    }
    out += text.midRef(copied);
    return out;
}

int qt_weight_of(const QString& token)
{
    if (token == QLatin1String("600"))
        return kWeightSemiBold;
    if (token == QLatin1String("700") || token == QLatin1String("bold"))
        return kWeightBold;
    if (token == QLatin1String("500"))
        return kWeightMedium;
    // Reached by 400, normal and any other token.
    return kWeightNormal;
}

}  // namespace

QString style_font_px_to_pt(const QString& sheet, double dpi)
{
    return replace_matches(sheet, font_size_pattern(), [dpi](const QRegularExpressionMatch& m) {
        // An inch has 72 points, so 13px at 96 dpi becomes 9.75pt. The dpi must not be zero.
        const double points = m.captured(1).toDouble() * 72.0 / dpi;
        return QStringLiteral("font-size:%1pt").arg(points, 0, 'g', 12);
    });
}

// Changes only blocks that set a weight and name no font family. In the global sheet the only
// block with a weight is QMenu, and it names a family, so that sheet passes through unchanged
// here.
QString apply_ui_font_to_style(const QString& sheet)
{
    return replace_matches(sheet, block_pattern(), [](const QRegularExpressionMatch& m) {
        const QString block = m.captured(0);
        if (!weight_pattern().match(block).hasMatch())
            return block;
        // Without a family declaration the capture is empty. Quotes are removed so that an empty
        // quoted name counts as no family too.
        QString family = family_pattern().match(block).captured(1).trimmed();
        family.remove(QLatin1Char('\'')).remove(QLatin1Char('"'));
        if (!family.isEmpty())
            return block;
        return replace_matches(block, weight_pattern(), [](const QRegularExpressionMatch& w) {
            return ui_font_weight_css(qt_weight_of(w.captured(1)));
        });
    });
}

QString scale_style_pixels(const QString& sheet)
{
    return replace_matches(apply_ui_font_to_style(sheet), length_pattern(), [](const QRegularExpressionMatch& m) {
        // Rounds to whole pixels: if kDesignScale were 1.5, 12.5px would become 18.75 and then
        // 19px. Font sizes still given in px are scaled here like any other length.
        return QString::number(qRound(m.captured(1).toDouble() * kDesignScale)) + QStringLiteral("px");
    });
}

QString scale_style_sheet(const QString& sheet, double dpi)
{
    // Dividing the dpi by the scale multiplies the point size by it. With a scale of 1.5 and 96
    // dpi, the call passes 64, and 13px becomes 14.625pt instead of 9.75pt. Points keep the
    // fraction that rounding to whole pixels would lose.
    return scale_style_pixels(style_font_px_to_pt(sheet, dpi / kDesignScale));
}

}  // namespace orvane::ui::components

namespace orvane::ui {

namespace {

// The global sheet in design pixels.
const char kGlobalSheet[] = R"(
QComboBox { min-height: 32px; padding: 0 10px; color: #111111; background: #ffffff; border: 1px solid #e8e8e8; border-radius: 9px; font-size: 13px; }
QComboBox:hover { border-color: #111111; background: #ffffff; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 22px; border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/images/chevron-down.png); width: 10px; height: 6px; }
QComboBox QAbstractItemView { border: 1px solid #dcdcdc; border-radius: 10px; background: #ffffff; outline: none; selection-background-color: #fafafa; selection-color: #111111; }
QCheckBox { color: #111111; font-size: 13px; spacing: 6px; }
QCheckBox::indicator { width: 12.5px; height: 12.5px; border: 1px solid #c9cbd0; border-radius: 7px; background: #ffffff; }
QCheckBox::indicator:hover { border-color: #111111; }
QCheckBox::indicator:checked { background: #ffffff; border-color: #111111; image: url(:/images/check-black.png); }
QAbstractItemView::indicator { width: 12.5px; height: 12.5px; border: 1px solid #c9cbd0; border-radius: 7px; background: white; }
QAbstractItemView::indicator:checked { border-color: #111; image: url(:/images/check-black.png); }
QRadioButton { color: #111111; font-size: 13px; spacing: 6px; }
QRadioButton::indicator { width: 15px; height: 15px; border: 1px solid #c9cbd0; border-radius: 8px; background: #ffffff; }
QRadioButton::indicator:checked { border: 4px solid #111111; }
QSlider::groove:horizontal { height: 4px; background: #e8e8e8; border-radius: 2px; }
QSlider::sub-page:horizontal { height: 4px; background: #111111; border-radius: 2px; }
QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; background: #111111; border: 2px solid #ffffff; }
QProgressBar { border: none; background: #e8e8e8; border-radius: 3px; color: #6b6b6b; font-size: 11px; text-align: center; }
QProgressBar::chunk { background: #111111; border-radius: 3px; }
QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }
QScrollBar::handle:vertical { background: #dcdcdc; border-radius: 3px; min-height: 30px; }
QScrollBar::handle:vertical:hover { background: #6b6b6b; }
QScrollBar:horizontal { background: transparent; height: 6px; margin: 0; }
QScrollBar::handle:horizontal { background: #dcdcdc; border-radius: 3px; min-width: 30px; }
QScrollBar::handle:horizontal:hover { background: #6b6b6b; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; background: transparent; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QHeaderView::section { background: white; color: #6b6b6b; border: 0; border-bottom: 1px solid #e8e8e8; padding: 7px 10px; font-size: 11px; }
QTableWidget, QTableView { border: 1px solid #e8e8e8; border-radius: 9px; background: #ffffff; gridline-color: #e8e8e8; selection-background-color: #fafafa; selection-color: #111111; }
QTableWidget::item { padding: 6px 8px; }
QMenu { background: #ffffff; border: 1px solid #dcdcdc; border-radius: 10px; padding: 5px; font-family: 'Orvane UI'; font-weight: 400; }
QMenu::item { padding: 7px 20px; border-radius: 8px; color: #6b6b6b; font-size: 13px; }
QMenu::item:selected { background: #fafafa; color: #111111; }
QMenu::separator { height: 1px; background: #e8e8e8; margin: 5px 6px; }
QSpinBox, QDoubleSpinBox { min-height: 32px; padding: 0 10px; color: #111111; background: #ffffff; border: 1px solid #e8e8e8; border-radius: 9px; font-size: 13px; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { width: 0; border: none; background: transparent; }
)";

}  // namespace

QString application_style_sheet()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen available, 96 dpi is assumed. The value is read once per call, so a sheet
    // already returned does not follow a later change of screen or dpi.
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // Read as Latin-1, so the global sheet has to stay within that character set.
    return components::scale_style_sheet(QString::fromLatin1(kGlobalSheet).trimmed(), dpi);
}

}  // namespace orvane::ui
