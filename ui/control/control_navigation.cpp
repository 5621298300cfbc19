// The surface's navigation toolbar: Back, Home and Recent, each sending its key.
#include "ui/control/control_surface.h"

#include "ui/components/button.h"
#include "ui/control/navigation_shapes.h"

#include <QVBoxLayout>

namespace orvane::ui {

// The toolbar is a child of the surface, and the buttons are children of the toolbar, so Qt
// deletes them all with the surface.
void ControlSurface::build_navigation_toolbar()
{
    navigation_toolbar_ = new QFrame(this);
    navigation_toolbar_->setObjectName(QStringLiteral("controlNavigationToolbar"));
    auto* layout = new QVBoxLayout(navigation_toolbar_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // Counts positions in kNavigationShapes; send_navigation_button uses the number as an index,
    // so reordering the shapes alone would make buttons send the wrong key.
    int id = 0;
    for (const NavigationShape& spec : kNavigationShapes) {
        auto* button = new components::Button(QString(), 7, navigation_toolbar_);
        button->setObjectName(QStringLiteral("controlNavigationButton"));
        button->setToolTip(QString::fromUtf8(spec.tooltip));
        button->set_radius(6 / 1.1);
        button->set_font_size(6.75 / 1.1);
        button->set_font_weight(50);
        button->set_icon(navigation_icon_svg(spec.shape), QSizeF(11.25 / 1.1, 11.25 / 1.1));
        // Taken last, because the size hint can depend on the font and icon set above.
        button->setFixedSize(button->sizeHint());
        // The id is captured by value, as the variable changes with each round of the loop.
        connect(button, &components::Button::clicked, this, [this, id] { send_navigation_button(id); });
        layout->addWidget(button);
        ++id;
    }
}

}  // namespace orvane::ui
