#include "ui/components/kit_resources.h"

#include <mutex>

// Q_INIT_RESOURCE declares the resource's initialiser, which lives in the
// global namespace.
static void init_kit_resources()
{
    Q_INIT_RESOURCE(kit_images);
    Q_INIT_RESOURCE(kit_style);
    Q_INIT_RESOURCE(editing_translation);
}

namespace orvane::ui::components {

void register_kit_resources()
{
    static std::once_flag once;
    std::call_once(once, [] { init_kit_resources(); });
}

}  // namespace orvane::ui::components
