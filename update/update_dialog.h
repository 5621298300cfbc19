#pragma once

#include "core/update_status.h"
#include "ui/components/form_dialog.h"

#include <functional>

class QLabel;

namespace orvane::ui {

namespace components {
class Button;
class ChoiceCard;
class ParagraphLabel;
}  // namespace components

// The "检查更新" dialog: whether a newer release exists, the two versions,
// the package, the release notes, the download's progress, and "立即更新"
// once the package is verified, which calls the restart action. The shell
// makes it once and feeds it the update service's status; it never talks to
// the service itself.
class UpdateDialog : public components::FormDialog {
public:
    UpdateDialog(QWidget* owner, std::function<void()> restart);
    ~UpdateDialog() override;

    void apply_status(const core::DesktopUpdateStatus& status);

private:
    std::function<void()> restart_;
    components::ChoiceCard* impact_ = nullptr;
    QLabel* version_ = nullptr;
    components::ParagraphLabel* package_ = nullptr;
    components::ParagraphLabel* notes_ = nullptr;
    components::ParagraphLabel* state_ = nullptr;
    components::Button* submit_ = nullptr;
    QPushButton* later_ = nullptr;
};

}  // namespace orvane::ui
