#pragma once

namespace orvane::ui::components {

// Registers the kit's compiled-in resources (widget and style images, disk
// icons, the Chinese Qt translation). The kit is a static library, so nothing else
// pulls them in. Idempotent; every user of a kit resource calls it.
void register_kit_resources();

}  // namespace orvane::ui::components
