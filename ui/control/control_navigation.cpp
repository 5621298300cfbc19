// The surface's navigation toolbar: Back, Home and Recent, each sending its key.
#include "ui/control/control_surface.h"

#include "ui/components/button.h"

#include <QVBoxLayout>

namespace orvane::ui {

namespace {

struct NavigationButton {
    const char* tooltip;
    const char* shape;
};

constexpr NavigationButton kButtons[] = {
    {"返回键", "<path d='M14.6 6 8.9 12l5.7 6'/>"},
    {"主页键", "<circle cx='12' cy='12' r='6.8'/>"},
    {"多任务键", "<rect x='6.2' y='6.2' width='11.6' height='11.6' rx='2.4'/>"},
};

QByteArray navigation_icon(const char* shape)
{
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
                      "stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'>") +
           shape + "</svg>";
}

}  // namespace

void ControlSurface::build_navigation_toolbar()
{
    navigation_toolbar_ = new QFrame(this);
    navigation_toolbar_->setObjectName(QStringLiteral("controlNavigationToolbar"));
    auto* layout = new QVBoxLayout(navigation_toolbar_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    int id = 0;
    for (const NavigationButton& spec : kButtons) {
        auto* button = new components::Button(QString(), 7, navigation_toolbar_);
        button->setObjectName(QStringLiteral("controlNavigationButton"));
        button->setToolTip(QString::fromUtf8(spec.tooltip));
        button->set_radius(6 / 1.1);
        button->set_font_size(6.75 / 1.1);
        button->set_font_weight(50);
        button->set_icon(navigation_icon(spec.shape), QSizeF(11.25 / 1.1, 11.25 / 1.1));
        button->setFixedSize(button->sizeHint());
        connect(button, &components::Button::clicked, this, [this, id] { send_navigation_button(id); });
        layout->addWidget(button);
        ++id;
    }
}

}  // namespace orvane::ui
