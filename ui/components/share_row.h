#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace orvane::ui::components {

// A text button of a share row, or an entry of its menu.
struct ShareRowAction {
    QString key;  // passed back unchanged in callbacks
    QString text;
    bool secondary = false;  // grey label instead of black

    bool operator==(const ShareRowAction& other) const
    {
        return key == other.key && text == other.text && secondary == other.secondary;
    }
    bool operator!=(const ShareRowAction& other) const { return !(*this == other); }
};

// One row of the share table, filled by the sharing page.
struct ShareRow {
    QString id;          // echoed in every callback
    QStringList cells;   // texts of columns 1 .. n - 1
    QString status;      // kept for the page, never read by the table
    bool picked = false;
    bool pickable = true;  // may be picked and opens the row menu
    QVector<ShareRowAction> actions;       // buttons of the last column
    QVector<ShareRowAction> menu_actions;  // entries of the row menu
    QString note;          // shown under the row menu's entries
    QString revoke_block;  // why revoking is refused now; empty: allowed
};

}  // namespace orvane::ui::components
