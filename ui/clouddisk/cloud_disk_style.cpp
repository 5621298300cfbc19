// The cloud disk page's style sheet, in design pixels: a base sheet for the
// frame and its controls, then the sheet of the file cards, the transfer
// rows, the dock and the toast (which overrides the storage frame's radius).
#include "ui/clouddisk/cloud_disk_page.h"

#include "ui/components/typography.h"

namespace orvane::ui {

// Builds the page's whole look as one string and returns it without touching any widget. Two
// blocks of rules are filled with font declarations from ui_font_css and then joined. Rules find
// their widgets by object name, so renaming a widget elsewhere silently drops its styling. Many
// rules here have equal weight, one id plus one type, and in that case the later rule wins; the
// order of rules within a block, and of the two blocks, is therefore part of the result.
QString cloud_disk_style_sheet(const QWidget* page)
{
    using components::kWeightNormal;
    using components::kWeightSemiBold;
    using components::ui_font_css;

    // General button rules come first and the category, upload and view-switch rules after them:
    // all weigh the same, so moving the general ones down would undo the special padding and
    // borders. The five fonts are matched by position: %1 heading, %2 checked category, %3
    // breadcrumb, %4 both side titles, %5 storage text. Where a declaration follows a placeholder
    // directly, as with %1, the inserted text has to end with its own semicolon.
    const QString base =
        QStringLiteral(
            "#cloudDiskPage { background:#ffffff; color:#111111; }\n"
            "#cloudDiskPage QPushButton { background:white; border:1px solid #e8e8e8; border-radius:9px; "
            "padding:0 10px; min-height:30px; font-size:12px; color:#666; }\n"
            "#cloudDiskPage QPushButton:disabled { color:#c4c4c4; }\n"
            "#cloudDiskPage QPushButton, #cloudDiskPage QComboBox, #cloudDiskPage QLineEdit { min-height:30px; }\n"
            "#cloudDiskHeading { %1 color:#111111; }\n"
            "QPushButton#cloudDiskCategory { text-align:left; border:1px solid transparent; background:transparent; "
            "padding:9px 11px; min-height:16px; font-size:12.5px; }\n"
            "QPushButton#cloudDiskCategory:checked { border-color:#111; background:white; color:#111; %2 }\n"
            "QPushButton#cloudDiskCategory:hover { background:#fafafa; }\n"
            "#cloudDiskMain, #cloudDiskStorageFrame { background:white; border:1px solid #e8e8e8; "
            "border-radius:12px; }\n"
            "#cloudDiskLeft, #cloudDiskLocationsContent, #cloudDiskFileScrollArea, #cloudDiskBodyScroll, "
            "#cloudDiskBodyContent { background:white; border:0; }\n"
            "QPushButton#cloudDiskUploadButton { min-height:38px; padding:0 16px; font-size:12.5px; "
            "border-color:#c9cbd0; }\n"
            "QPushButton#cloudDiskUploadButton:hover { border-color:#111; }\n"
            "#cloudDiskViews { background:#fafafa; border-radius:9px; }\n"
            "#cloudDiskViews QPushButton { border:0; padding:0; min-height:28px; max-height:28px; "
            "background:transparent; border-radius:7px; }\n"
            "#cloudDiskViews QPushButton:checked { background:white; color:#111; }\n"
            "#cloudDiskFileCount, #cloudDiskPicked { color:#9a9a9a; font-size:11.5px; }\n"
            "#cloudDiskBreadcrumb { %3 }\n"
            "#cloudDiskSideTitle { %4 color:#6b6b6b; }\n"
            "#cloudDiskStatus { color:#9a9a9a; font-size:11.5px; }\n"
            "#cloudDiskLoadError { color:#b2463e; font-size:11.5px; }\n"
            "#cloudDiskStorageProgress { min-height:6px; max-height:6px; border:0; background:#f0f0f0; "
            "border-radius:3px; }\n"
            "#cloudDiskStorageProgress::chunk { background:#111111; border-radius:4px; }\n"
            "#cloudDiskStorageText { color:#111111; %5 }\n"
            "#cloudDiskStorageTotal { color:#9a9a9a; font-size:11.5px; }\n"
            "#cloudDiskStorageFree, #cloudDiskLegend { font-size:11px; color:#9a9a9a; }\n"
            "#cloudDiskStorageFree { border:0; border-top:1px solid #e8e8e8; padding-top:11px; margin-top:2px; }\n"
            "#cloudDiskLegendBytes { font-size:11px; color:#6b6b6b; }\n"
            "#cloudDiskEmptyTitle { font-size:12.5px; color:#b0b0b0; }\n"
            "#cloudDiskEmptyHint { color:#9a9a9a; font-size:11.5px; }\n"
            "#cloudDiskListHeader { border:0; background:white; }\n"
            "#cloudDiskQueuePanel { background:white; border:1px solid #e8e8e8; border-radius:12px; }\n"
            "#cloudDiskQueueHead { border:0; }\n"
            "#cloudDiskQueueFoot { background:white; border:0; }\n"
            "#cloudDiskQueueTitle { %4 color:#6b6b6b; }\n"
            "QPushButton#cloudDiskQueueClearDone { min-height:26px; padding:0 8px; border:1px solid #e8e8e8; "
            "border-radius:9px; background:white; color:#6b6b6b; font-size:12px; }\n")
            .arg(ui_font_css(page, 18, kWeightSemiBold), ui_font_css(page, 12.5, kWeightNormal),
                 ui_font_css(page, 13.5, kWeightSemiBold), ui_font_css(page, 12, kWeightNormal),
                 ui_font_css(page, 13, kWeightSemiBold));

    // listView and selected are widget properties. Qt does not re-evaluate such selectors by
    // itself when a property changes, so the widget has to be polished again. The selected rule
    // and the hover rule weigh the same, and selected comes later, so a selected card keeps its
    // white background under the pointer. The icon's corner radius is 4 px by default and 13 px on
    // cards that are not in list view, whose longer selector wins regardless of order. The only
    // placeholder is the card name's font.
    const QString parts =
        QStringLiteral(
            "#cloudDiskStorageFrame { border-radius:12px; }\n"
            "#cloudDiskFileCard[listView=\"false\"] { background:white; border:1px solid #e8e8e8; "
            "border-radius:9px; }\n"
            "#cloudDiskFileCard[listView=\"false\"]:hover { background:#fafafa; }\n"
            "#cloudDiskFileCard[listView=\"false\"][selected=\"true\"] { border:1px solid #111111; "
            "background:#fff; }\n"
            "#cloudDiskCardIcon { background:#f1f1f1; color:#3f3f3f; border-radius:4px; font-weight:700; }\n"
            "#cloudDiskFileCard[listView=\"false\"] #cloudDiskCardIcon { border-radius:13px; }\n"
            "#cloudDiskFileCard[listView=\"false\"] #cloudDiskCardName { color:#111111; %1 }\n"
            "#cloudDiskFileCard[listView=\"false\"] #cloudDiskCardSize { color:#9a9a9a; font-size:11.5px; }\n"
            "#cloudDiskQueueRow { border:0; background:transparent; }\n"
            "#cloudDiskQueueRowName { color:#6b6b6b; font-size:12.5px; }\n"
            "#cloudDiskQueueRowPercent { color:#9a9a9a; font-size:11.5px; }\n"
            "#cloudDiskQueueRow[state=\"failed\"] #cloudDiskQueueRowPercent { color:#b2463e; }\n"
            "#cloudDiskQueueRow[state=\"done\"] #cloudDiskQueueRowPercent { color:#111111; }\n"
            "#cloudDiskQueueRowDetail { color:#b2463e; font-size:11.5px; }\n"
            "#cloudDiskQueueRowStats { color:#9a9a9a; font-size:11.5px; }\n"
            "QPushButton#cloudDiskQueueRowAction { min-height:24px; padding:0 8px; border:1px solid #c9cbd0; "
            "border-radius:9px; background:#fafafa; color:#111111; font-size:12px; }\n"
            "#cloudDiskDock { background:white; border:1px solid #dcdcdc; border-radius:12px; }\n"
            "#cloudDiskDock QPushButton { background:white; border:1px solid #c9cbd0; border-radius:9px; "
            "color:#111; min-height:30px; padding:0 12px; font-size:12px; }\n"
            "#cloudDiskDock QPushButton:hover { border-color:#111; }\n"
            "#cloudDiskToast { color:white; background:#111111; border:0; padding:9px 16px; border-radius:10px; "
            "font-size:12.5px; font-weight:400; }\n")
            .arg(ui_font_css(page, 12.5, kWeightNormal));
    // The second block has to stay last. Its dock button rule weighs the same as the page-wide
    // button rule in the first, so in the opposite order dock buttons inside the page would fall
    // back to the lighter border and the 10 px padding.
    return base + parts;
}

}  // namespace orvane::ui
