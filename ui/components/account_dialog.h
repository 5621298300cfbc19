#pragma once

#include <QDialog>
#include <QPointer>

class QVBoxLayout;

namespace orvane::ui::components {

class ChoiceCard;
class ParagraphLabel;

// The base of the account overlays: a child widget that covers its host,
// dims it and shows a white card in the middle. Subclasses fill the card and
// decide whether the user may dismiss it. The card is named after the
// overlay's object name + "Panel".
class AccountDialog : public QDialog {
    Q_OBJECT
public:
    AccountDialog(QWidget* host, const QString& object_name, int design_width, bool rejectable);
    ~AccountDialog() override;

    // A plain-text paragraph appended to the card.
    ParagraphLabel* add_text(const QString& text, const QString& object_name, double design_size,
                             const QString& colour, int weight);

    ChoiceCard* card() const { return card_; }
    QVBoxLayout* content_layout() const { return content_layout_; }
    bool rejectable() const { return rejectable_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fit_card();

    QPointer<QWidget> host_;
    int design_width_;
    bool rejectable_;
    ChoiceCard* card_ = nullptr;
    QVBoxLayout* content_layout_ = nullptr;
};

}  // namespace orvane::ui::components
