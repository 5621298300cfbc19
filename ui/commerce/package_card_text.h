#pragma once

#include "core/purchase_catalogue.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"

#include <QFrame>
#include <QRawFont>
#include <QStringList>

#include <vector>

class QPainter;

// The three text parts of a package card. Each measures and paints its text
// with the raw UI font at fractional positions and answers heights for
// widths, so a card grows when its column is narrow.
namespace orvane::ui {

// Title, "（%1 天）" and, with an activation name, a badge at the right end,
// in one row. When they do not fit, each shrinks in proportion to its text
// width, never below its widest unbreakable segment.
class PackageCardHeader : public QFrame {
    Q_OBJECT
public:
    class Text;

    PackageCardHeader(const core::PurchasePackage& package, QWidget* parent = nullptr);
    ~PackageCardHeader() override;

    // Lays the texts out for `width` (placing them with `apply`); the height.
    int layout_texts(int width, bool apply) const;
    Text* add_text(const QString& text, const QString& object_name);
    // The whole text's advance (`whole`) or its widest segment's, plus padding.
    static double text_minimum_width(const Text* text, bool whole);
    const std::vector<Text*>& texts() const { return texts_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<Text*> texts_;
};

// One header text; the third one (the badge) is a pill with padding and a
// frame from the page's style sheet.
// (Nested, so without its own meta-object.)
class PackageCardHeader::Text : public components::ParagraphLabel {
public:
    struct Lines {
        QStringList lines;
        QRawFont raw_font;
        int line_height = 0;
        double step = 0;
    };

    Text(const QString& text, QWidget* parent = nullptr);
    ~Text() override;

    bool pill = false;

    Lines wrap_lines(double width) const;
    int content_height(double width) const;
    double pill_padding() const;
    // Takes `rect` and keeps how far the exact place differs from it.
    void place(double exact_x, double exact_width, const QRect& rect);

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double x_offset_ = 0;
    double width_difference_ = 0;
};

// The configuration line, word-wrapped at spaces and line-break chances.
class PackageCardConfiguration : public components::ParagraphLabel {
    Q_OBJECT
public:
    struct Lines {
        QStringList lines;
        QRawFont raw_font;
        int line_height = 0;
    };

    PackageCardConfiguration(const QString& text, QWidget* parent = nullptr);
    ~PackageCardConfiguration() override;

    Lines wrap_lines(double width) const;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The price with its unit " /台" flowing after it on the price's baseline;
// the unit wraps character by character when it does not fit.
class PackageCardPriceRow : public QFrame {
    Q_OBJECT
public:
    class Unit;

    PackageCardPriceRow(double price, QWidget* parent = nullptr);
    ~PackageCardPriceRow() override;

    // Shows `price` ("—" when negative); nothing happens when it is shown.
    void set_price(double price);
    double natural_width() const;
    components::LineLabel* price_label() const { return price_; }
    Unit* unit() const { return unit_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    components::LineLabel* price_;
    Unit* unit_;
};

class PackageCardPriceRow::Unit : public components::LineLabel {
public:
    Unit(const QString& text, components::LineLabel* price, QWidget* parent = nullptr);
    ~Unit() override;

    // Lays the unit out after the price within `width`, painting it when
    // given a painter; the height of the lines it takes.
    int flow_after_price(int width, QPainter* painter) const;

    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    components::LineLabel* price_;
};

}  // namespace orvane::ui
