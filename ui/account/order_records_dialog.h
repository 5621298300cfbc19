#pragma once

#include "ui/components/form_dialog.h"

namespace orvane::ui {

// "订单与续费记录": the settings page builds it on first use and keeps it
// (closing only hides it); the page fills it. Its panel takes the owner's
// size less a margin, up to 1584 x 766 px.
class OrderRecordsDialog : public components::FormDialog {
public:
    explicit OrderRecordsDialog(QWidget* owner);
    ~OrderRecordsDialog() override;

    void fit_size();
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvane::ui
