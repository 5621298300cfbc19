#pragma once

#include <QObject>

class QApplication;

namespace orvane::ui {

// Loads the bundled Chinese Qt translation (fatal when it is missing) and
// installs EditingMenus on the application.
void install_editing_support(QApplication* application);

namespace components {

// Replaces the standard context menu of every line edit, plain-text edit and
// rich-text edit with the kit's ContextMenu carrying the same actions.
// Installed once, as an event filter of the application object.
class EditingMenus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace components
}  // namespace orvane::ui
