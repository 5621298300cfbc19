// A program whose bundled Chinese translation is gone when editing support is
// installed; it must stop before it shows anything.
#include "ui/components/editing_menus.h"
#include "ui/components/kit_resources.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    orvane::ui::components::register_kit_resources();
    Q_CLEANUP_RESOURCE(editing_translation);
    orvane::ui::install_editing_support(&application);
    QWidget window;
    window.show();
    std::fprintf(stderr, "window shown\n");
    return 0;
}
