#pragma once

#include "ui/components/form_dialog.h"

namespace orvane::ui {

class PaymentScrollBar;

// The WeChat Pay dialog of the purchase page: a scrolling form dialog with
// a hand-painted close button and scroll bar. The page builds its content
// and drives it; the dialog is only the view.
class PurchasePaymentDialog : public components::FormDialog {
    Q_OBJECT
public:
    explicit PurchasePaymentDialog(QWidget* page);
    ~PurchasePaymentDialog() override;

    PaymentScrollBar* scroll_bar() const { return scroll_bar_; }

private:
    PaymentScrollBar* scroll_bar_ = nullptr;
};

}  // namespace orvane::ui
