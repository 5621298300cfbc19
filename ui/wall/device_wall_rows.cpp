/*
 * Builds the sidebar row and the grid card of one device and later rewrites the parts that depend
 * on its record. make_device_widgets() creates both trees and tags them with object names and
 * dynamic properties. Those tags are the link to the rest of the wall: the text and share
 * functions find their labels by object name, and the selection code reads "deviceId" and writes
 * "selected". apply_row_texts() fills name and remaining time and passes the share state on to
 * apply_share_tooltip(), which can also be reached alone through apply_row_share_tooltip(). The
 * last two functions forward to a built preview tile.
 */
#include "ui/wall/device_wall_rows.h"

#include "core/service_time.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/home_labels.h"
#include "ui/wall/home_list_row.h"
#include "ui/wall/phone_frame.h"
#include "ui/wall/preview_clip_effect.h"
#include "ui/wall/wall_labels.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QVariant>

namespace orvane::ui {

// Joining name and id with a space lets one substring test cover both: "Phone A" with id "R7"
// gives "phone a r7". The text is lower case, so a query has to be lowered too before it is
// compared.
QString search_text_for(const core::DeviceSummary& device)
{
    return (QString::fromStdString(device.nick_name) + QLatin1Char(' ') + QString::fromStdString(device.rent_id))
        .toLower();
}

// Row and card trees hang on their Qt parents from construction, so Qt deletes them and the
// returned struct holds plain, non-owning pointers. The expiry label stays without text here;
// apply_row_texts() fills it.
DeviceWidgets make_device_widgets(const core::DeviceSummary& device, int position, QObject* filter,
                                  QWidget* list, QWidget* grid, int density, bool hardware_video)
{
    const QString id = QString::fromStdString(device.rent_id);
    const QString name = QString::fromStdString(device.nick_name);
    const QString search = search_text_for(device);
    DeviceWidgets built;

    auto* row = new HomeListRow(list);
    row->setObjectName(QStringLiteral("deviceListRow"));
    row->setProperty("deviceId", id);
    row->setProperty("deviceSearchText", search);
    // Starts unselected to match the hidden tick box; DeviceWall::apply_selection() later writes
    // this property on row, card and outline.
    row->setProperty("selected", false);
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    row->installEventFilter(filter);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(12, 0, 12, 0);
    row_layout->setSpacing(11);

    // The tick box is a child of the row but is not added to its layout, so it takes no width from
    // the name. Being a direct child matters: the wall gets from a box to its row through
    // parentWidget().
    auto* tick = new HomeSelectionCheckBox(row);
    tick->setObjectName(QStringLiteral("deviceListItem") + id);
    tick->setFixedSize(17, 18);
    tick->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tick->setProperty("deviceId", id);
    tick->setAccessibleName(name);
    tick->hide();

    QLabel* index = make_wall_label(QString::number(position), "deviceListIndex", row);
    index->setWordWrap(false);
    index->setFixedWidth(24);
    index->setAlignment(Qt::AlignCenter);
    // An event filter sees what is delivered to the object it is installed on, so the labels
    // covering the row need it as well as the row itself.
    index->installEventFilter(filter);
    QLabel* name_label = make_wall_label(name, "deviceListName", row);
    name_label->setWordWrap(false);
    name_label->setToolTip(name);
    name_label->setMinimumWidth(0);
    // With the Ignored policy and a zero minimum, a long name does not widen the row. It gets the
    // width that index and expiry leave over, and the tool tip still carries the full name.
    name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_label->installEventFilter(filter);
    auto* expiry = new HomeExpiryLabel(row);
    // The row's UI family: the unit glyphs ("天", "时") come from it.
    expiry->setFont(name_label->font());
    expiry->setWordWrap(false);
    expiry->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row_layout->addWidget(index);
    row_layout->addWidget(name_label, 1);
    row_layout->addWidget(expiry);

    auto* card = new PhoneFrame(grid, false);
    card->setObjectName(QStringLiteral("deviceCard") + id);
    card->setProperty("deviceCard", true);
    card->setProperty("deviceId", id);
    card->setProperty("deviceSearchText", search);
    card->setProperty("selected", false);
    card->set_density(density);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    card->installEventFilter(filter);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(0, 0, 0, 0);
    card_layout->setSpacing(0);
    // Hidden until the grid pass places it.
    card->hide();

    auto* host = new QFrame(card);
    host->setObjectName(QStringLiteral("devicePreviewHost"));
    // The host takes ownership of the effect. Mode 1 is used for hardware video and 0 otherwise,
    // fixed for the life of this card.
    host->setGraphicsEffect(new PreviewClipEffect(host, hardware_video ? 1 : 0));
    auto* host_layout = new QVBoxLayout(host);
    host_layout->setContentsMargins(0, 0, 0, 0);
    host->installEventFilter(filter);
    card_layout->addWidget(host);

    // The outline is a sibling of the card under the grid, not its child, so it has to be shown,
    // hidden and marked selected separately. The partner link below tells the card which outline
    // is its own.
    auto* outline = new PhoneFrame(grid, true);
    outline->setObjectName(QStringLiteral("deviceSelectionOutline") + id);
    outline->setProperty("selectionOutline", true);
    outline->setProperty("selected", false);
    outline->set_density(density);
    // The outline is a widget of its own beside the card; without this attribute it would take the
    // clicks meant for what lies beneath it.
    outline->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->set_outline_partner(outline);
    outline->hide();

    built.row = row;
    built.tick_box = tick;
    built.card = card;
    built.outline = outline;
    built.host = host;
    return built;
}

// Can be called again whenever the record changes. The labels are looked up by object name, so a
// renamed label is skipped without an error; without an expiry label the share marker and time are
// left out too.
void apply_row_texts(QWidget* row, const core::DeviceSummary& device)
{
    const QString name = QString::fromStdString(device.nick_name);
    if (auto* label = row->findChild<QLabel*>(QStringLiteral("deviceListName"))) {
        label->setText(name);
        label->setToolTip(name);
    }
    auto* expiry = row->findChild<HomeExpiryLabel*>(QStringLiteral("deviceListExpiry"));
    if (!expiry)
        return;
    apply_share_tooltip(expiry, device);
    QString text;
    // A record without an expiry leaves the text empty, which also clears a time shown earlier.
    if (!device.expiry.empty()) {
        text = remaining_time_text(core::parse_service_time(device.expiry),
                                   QDateTime::currentDateTime());
        // Puts a space before the day unit, so "12天" becomes "12 天". The insert position is one
        // before the end because the unit is a single character; texts with another ending stay as
        // they are.
        if (text.endsWith(QStringLiteral("天")))
            text.insert(text.size() - 1, QLatin1Char(' '));
    }
    expiry->setText(text);
}

// The shared-with-us case is tested first and wins if both flags are set. A device with neither
// flag gets an empty tool tip, so the text of an ended share does not linger.
void apply_share_tooltip(QLabel* expiry, const core::DeviceSummary& device)
{
    if (!expiry)
        return;
    // A plain QLabel is accepted as well: it gets the tool tip but has no share flags to set.
    if (auto* painted = qobject_cast<HomeExpiryLabel*>(expiry))
        painted->set_share_flags(device.is_shared, device.shared_out);
    if (device.is_shared)
        expiry->setToolTip(QStringLiteral("由 %1 授权给我").arg(QString::fromStdString(device.owner_phone)));
    else if (device.shared_out)
        expiry->setToolTip(QStringLiteral("已授权给 %1").arg(QString::fromStdString(device.grantee_phone)));
    else
        expiry->setToolTip(QString());
}

// A null row is accepted, and a row without the label passes null on, which apply_share_tooltip()
// ignores.
void apply_row_share_tooltip(QWidget* row, const core::DeviceSummary& device)
{
    if (row)
        apply_share_tooltip(row->findChild<QLabel*>(QStringLiteral("deviceListExpiry")), device);
}

// The tile must not be null; callers test their guarded pointer first.
void update_tile_device(DevicePreview* tile, const core::DeviceSummary& device)
{
    tile->set_device(device);
}

void apply_tile_layout(DevicePreview* tile, int density, int orientation, const QSize& size)
{
    tile->apply_wall_layout(density, orientation, size);
}

}  // namespace orvane::ui
