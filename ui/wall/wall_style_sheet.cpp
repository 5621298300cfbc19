/*
 * Holds the wall's look as one Qt style sheet and hands it out as a QString. Rules find widgets
 * mainly by object name, so renaming a widget silently drops its styling. Two dynamic properties
 * also choose rules: success="false" recolours groupOperationToast, and
 * deviceSelectionButton="true" picks out a QToolButton whatever its name. Qt does not re-evaluate
 * such selectors when a property changes later, so the widget must be polished again before the
 * new rule shows. Transparent 1px borders still take up room in the layout.
 */
#include "ui/wall/wall_style_sheet.h"

namespace orvane::ui {

namespace {

// One rule per line; the group selector paints its own arrow, so its
// drop-down keeps only the text layout.
const char kWallSheet[] = R"(#deviceWall { background: #ffffff; }
#wallTitle { color: #111111; font-size: 22px; font-weight: 700; }
#wallStatus, #wallFilterEmpty { color: #6b6b6b; font-size: 11.5px; }
#wallStatus { min-height: 15px; }
#wallFilterEmpty { background: transparent; }
#selectedDeviceCount, #totalDeviceCount, #onlineDeviceCount { color: #9a9a9a; font-size: 11.5px; }
#groupSelectorFrame { background: transparent; border: 1px solid transparent; }
#groupSelector { min-width: 0; padding: 0 10px; color: #6b6b6b; background: transparent; border: 0; font-size: 12.5px; }
#groupSelectorDivider { background: transparent; border: 0; }
/* 下拉框只保留文本布局，箭头按原型 SVG 的浮点位置绘制。 */
#groupSelector::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px; border: none; background: transparent; }
#currentGroupSelect { margin: 0; padding: 0; border: 0; background: transparent; color: #6b6b6b; font-size: 12.5px; }
#groupOperationToast { min-height: 20px; padding: 2px 6px; color: #111111; background: #fafafa; border: 1px solid #e8e8e8; border-radius: 3px; font-size: 12px; }
#groupOperationToast[success="false"] { color: #b2463e; background: #fff6f4; border-color: #e6bdb7; }
#moveGroupToast { min-width: 132px; min-height: 38px; padding: 0 14px; color: white; background: #111111; border: 1px solid #111111; border-radius: 4px; font-size: 14px; }
#wallToolbar { background: #ffffff; border-bottom: 1px solid #e8e8e8; }
#wallButton { padding: 0 17px; color: #111111; background: transparent; border: 1px solid transparent; font-size: 12.5px; }
#wallRotateButton, #previewDensityButton { color: #111111; background: transparent; border: 1px solid transparent; }
#wallAnnouncement { background: transparent; border: 0; }
#wallAnnouncementTag { color: #9a9a9a; }
#wallAnnouncementText { color: #6b6b6b; font-size: 12px; }
#wallAnnouncementClose { color: #c0c0c0; background: transparent; border: none; font-size: 12px; }
#deviceSidebar { background: #ffffff; border: 0; border-right: 1px solid #e8e8e8; }
#deviceSidebarFooter { background: #ffffff; border-top: 1px solid #e8e8e8; }
#sidebarSearchInput { min-width: 0; padding: 0 10px; color: #111111; background: transparent; border: 1px solid transparent; font-size: 12.5px; }
#sidebarListSeparator { background: #ffffff; border: 0; border-bottom: 1px solid #e8e8e8; }
#sidebarDeviceList { background: transparent; border: 0; }
#deviceListRow { border: 1px solid transparent; background: transparent; }
#deviceListIndex { color: #c8c8c8; font-size: 11px; }
#deviceListName { color: #6b6b6b; font-size: 12.5px; background: transparent; }
#deviceListExpiry { color: #9a9a9a; font-size: 11.5px; background: transparent; }
#sidebarDeviceScroll { background: white; border: 0; }
QToolButton[deviceSelectionButton="true"] { color: white; background: rgba(9, 27, 32, 180); border: 1px solid #c9cbd0; border-radius: 3px; }
QToolButton[deviceSelectionButton="true"]:checked { color: #ffffff; background: #111111; border-color: #111111; }
#deviceScrollArea { background: white; border:0; }
#devicePreviewHost { background: #ffffff; border: 0; }
#devicePreviewStream, #devicePreviewVideo { background: #fbfbfb; border: 0; }
)";

}  // namespace

// Minimum sizes in the sheet are content sizes, with padding and border added outside:
// moveGroupToast's 132 by 38 becomes 162 by 40 with 14px side padding and a 1px border, and
// groupOperationToast's height of 20 becomes 26. Changing a padding or border therefore changes
// the outer size even when the minimum stays.
QString wall_style_sheet()
{
    // The literal carries Chinese text in one of its comments, so it has to be decoded as UTF-8.
    return QString::fromUtf8(kWallSheet);
}

}  // namespace orvane::ui
