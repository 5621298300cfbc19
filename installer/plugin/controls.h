#pragma once

// Control identifiers of the installer's stock dialogs and of the plug-in's
// own controls.

namespace orvane::installer::ids {

constexpr int kNext = 1;
constexpr int kCancel = 2;
constexpr int kBack = 3;
constexpr int kHeaderTitle = 1037;
// Stock header and branding controls the plug-in hides.
constexpr int kStockHeader[] = {1034, 1035, 1036, 1037, 1038, 1039, 1045, 1046, 1028, 1256};

constexpr int kClose = 12000;
constexpr int kPercent = 12001;
constexpr int kFileCount = 12002;
constexpr int kCollapse = 12003;
constexpr int kPageCancel = 12004;

// Subclass ids.
constexpr unsigned kInstallerSubclass = 1;
constexpr unsigned kPageSubclass = 2;
constexpr unsigned kButtonSubclass = 3;
constexpr unsigned kProgressSubclass = 4;
constexpr unsigned kPathEditSubclass = 5;

}  // namespace orvane::installer::ids
