// A cloud file as a grid card or a list row, the list header, the file-kind
// icons and thumbnail fitting.
#include "ui/clouddisk/cloud_file_card.h"

#include "ui/clouddisk/cloud_disk_widgets.h"
#include "ui/clouddisk/cloud_file_texts.h"
#include "ui/components/button.h"
#include "ui/components/column_widths.h"
#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/components/list_select_all.h"
#include "ui/components/typography.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace orvane::ui {

using components::kDesignScale;
using components::kWeightNormal;

namespace {

// Turns a design length into whole pixels, rounding halves away from zero: at a scale of 1.25, a
// length of 14 gives 17.5 and so 18.
int design(double length)
{
    return int(std::lround(length * kDesignScale));
}

// Both vectors are indexed by column in the order number, name, type, size, upload time, actions.
// They must keep equal lengths and match the order in which build_list() and the list header add
// their widgets. The minimums are design units and add up to 540.
const QVector<double> kColumnMinimums{64, 100, 40, 60, 108, 168};
const QVector<double> kColumnWeights{0, 2, 0.55, 0.8, 1.2, 0};

// Returns just the inner shapes; file_type_icon() wraps them in an svg element with a 24 by 24
// view box, so coordinates have to stay within that range. An unknown kind falls through to the
// blank page at the end. The "app" shape is drawn filled and the others as strokes, a choice made
// in file_type_icon(), so a new filled kind needs a change there too.
QString icon_body(const QString& kind)
{
    if (kind == QLatin1String("img"))
        return QStringLiteral("<rect x='3.5' y='4.5' width='17' height='15' rx='2.5'/><circle cx='8.6' cy='9.6' "
                              "r='1.6'/><path d='M4 16.5l4.6-4.2 3.4 3 3-2.6 4.5 4'/>");
    if (kind == QLatin1String("zip"))
        return QStringLiteral("<path d='M4.6 7.4h14.8v11.4a1.4 1.4 0 0 1-1.4 1.4H6a1.4 1.4 0 0 1-1.4-1.4z'/><path "
                              "d='M4.6 7.4 6.2 3.4h11.6l1.6 4'/><path d='M12 3.4v2.2M12 8.4v2.2M12 13.4v2.2'/>");
    if (kind == QLatin1String("pdf"))
        return QStringLiteral("<path d='M6.5 2.8h7l4.5 4.5v13.9a1 1 0 0 1-1 1H6.5a1 1 0 0 1-1-1V3.8a1 1 0 0 1 1-1z'/>"
                              "<path d='M13.2 2.9v5h5'/><path d='M8 15.6h8' stroke-width='3.2'/>");
    if (kind == QLatin1String("video"))
        return QStringLiteral("<rect x='3' y='5' width='18' height='14' rx='2.5'/><path d='M10.4 9.6l4.6 2.9-4.6 "
                              "2.9z'/>");
    if (kind == QLatin1String("audio"))
        return QStringLiteral("<path d='M9 18V6.6l9-1.8V17'/><circle cx='6.6' cy='18' r='2.4'/><circle cx='15.6' "
                              "cy='17' r='2.4'/>");
    if (kind == QLatin1String("app"))
        return QStringLiteral(
            "<path d='M17.6,11.48 L19.44,8.3a0.63,0.63 0,0 0,-1.09 -0.63l-1.88,3.24a11.43,11.43 0,0 0,-8.94 "
            "0L5.65,7.67a0.63,0.63 0,0 0,-1.09 0.63L6.4,11.48A10.81,10.81 0,0 0,1 20L23,20A10.81,10.81 0,0 0,17.6 "
            "11.48ZM7,17.25A1.25,1.25 0,1 1,8.25 16,1.25 1.25,0 0,1 7,17.25ZM17,17.25A1.25,1.25 0,1 1,18.25 "
            "16,1.25 1.25,0 0,1 17,17.25Z'/>");
    return QStringLiteral("<path d='M6.5 2.8h7l4.5 4.5v13.9a1 1 0 0 1-1 1H6.5a1 1 0 0 1-1-1V3.8a1 1 0 0 1 1-1z'/>"
                          "<path d='M13.2 2.9v5h5'/>");
}

// Supplies the words after "double click" in the card's tooltip. Categories other than "apk" and
// "img" get the download text, and what really happens is up to the double_click callback, so the
// two have to be kept in agreement.
QString action_hint(const std::string& category)
{
    if (category == "apk")
        return QStringLiteral("安装 / 推送");
    if (category == "img")
        return QStringLiteral("预览图片");
    return QStringLiteral("下载文件");
}

CloudFileListLabel* cell(const QString& text, double size, const char* colour, QWidget* parent)
{
    return new CloudFileListLabel(text, size, QColor(QLatin1String(colour)), parent);
}

}  // namespace

CloudGridName::CloudGridName(const QString& text, QWidget* parent) : QLabel(parent)
{
    // The format is set before the text so that a file name containing something like "<b>" is
    // shown literally and not read as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
}

// --- card ---------------------------------------------------------------------------------------

CloudFileCard::CloudFileCard(const core::CloudFile& file, const std::string& category, bool selected,
                             bool write_ready, CloudFileCardActions actions, bool just_uploaded, bool list_mode,
                             int index, QWidget* parent)
    : components::ListRow(parent), actions_(std::move(actions)), list_mode_(list_mode)
{
    setObjectName(QStringLiteral("cloudDiskFileCard"));
    setProperty("selected", selected);
    // in_list_card() reads this property back to choose the icon size and the corner radius, so it
    // has to hold the same mode as list_mode_.
    setProperty("listView", list_mode);
    setProperty("fileId", qlonglong(file.id));
    setProperty("justUploaded", just_uploaded);
    // The grid card takes its background from the style sheet, which needs this attribute on a
    // custom widget; in list mode ListRow paints the row.
    setAttribute(Qt::WA_StyledBackground, !list_mode);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const QString kind = file_kind(file, category);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("cloudDiskCardIcon"));
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setFixedSize(design(list_mode ? 16 : 48), design(list_mode ? 16 : 48));
    // This is already in real pixels, and fit_thumbnail() uses it without scaling. The picture is
    // smaller than the label around it: 14 in 16 for a row, 40 in 48 for a card, in design units.
    icon_->setProperty("imageSize", design(list_mode ? 14 : 40));
    icon_->setProperty("fileType", QString::fromStdString(category));
    // Keeping the kind on the label lets show_type_icon() draw the icon again without access to
    // the file.
    icon_->setProperty("iconType", kind);
    const double icon_size = list_mode ? 14 : 25;
    // An image with a path, or an app with an icon address, starts without a pixmap, leaving the
    // label for show_picture() or show_type_icon() to fill. Other files get their type icon at
    // once, including an image whose path is empty.
    if (kind == QLatin1String("img") && !file.file_path.empty())
        icon_->setProperty("imageThumbnail", true);
    else if (!(kind == QLatin1String("app") && !file.app_icon_url.empty()))
        icon_->setPixmap(file_type_icon(kind, QStringLiteral("#3f3f3f"), icon_size));

    // Both builders put icon_ into their layout, so it has to exist by now; build_list() also
    // copies callbacks out of actions_.
    if (list_mode)
        build_list(file, category, selected, write_ready, index);
    else
        build_grid(file);
    // The two-argument arg() replaces both markers in one pass, so a file name that itself
    // contains "%2" stays as it is.
    setToolTip(QStringLiteral("%1\n点击选择，双击%2").arg(display_name(file.file_name), action_hint(category)));
}

CloudFileCard::~CloudFileCard() = default;

void CloudFileCard::build_grid(const core::CloudFile& file)
{
    setMinimumWidth(185);
    // The fixed card height, together with the fixed 46 for the name below, keeps cards equally
    // tall however long their names are.
    setFixedHeight(198);
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(3);
    layout_->setContentsMargins(13, 21, 13, 17);
    layout_->addWidget(icon_, 0, Qt::AlignHCenter);
    auto* size = new components::LineLabel(format_size(file.file_size), this);
    size->setObjectName(QStringLiteral("cloudDiskCardSize"));
    size->setAlignment(Qt::AlignCenter);
    layout_->addWidget(size);
    auto* name = new CloudGridName(display_name(file.file_name), this);
    name->setObjectName(QStringLiteral("cloudDiskCardName"));
    name->setToolTip(name->text());
    name->setMinimumWidth(0);
    // The Ignored policy drops the name's own width hint, so a long name wraps inside the card and
    // does not widen it.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignCenter);
    name->setFixedHeight(46);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A selectable label handles the mouse itself, so without this filter clicks on the name would
    // not run the card's callbacks.
    name->installEventFilter(this);
    layout_->addWidget(name);
}

void CloudFileCard::build_list(const core::CloudFile& file, const std::string& category, bool selected,
                               bool write_ready, int index)
{
    // The list header uses the same minimum width, side margins and spacing; a change to one of
    // them here has to be repeated there or the titles drift off their columns.
    setMinimumWidth(755);
    const char* name_colour = selected ? "#111111" : "#6b6b6b";
    const char* cell_colour = selected ? "#111111" : "#9a9a9a";
    layout_ = new QHBoxLayout(this);
    layout_->setSpacing(3);
    layout_->setContentsMargins(14, 12, 14, 12);

    auto* number = cell(QString::number(index), 11, "#c8c8c8", this);
    number->setObjectName(QStringLiteral("cloudDiskCardIndex"));
    number->setAlignment(Qt::AlignCenter);
    // The right margin narrows the area the number is centred in, which moves its centre 14 pixels
    // to the left of the column's middle.
    number->setContentsMargins(0, 0, 28, 0);
    layout_->addWidget(number);

    // The icon and the name share one widget so that they count as a single column in
    // layout_list_columns(). Adding icon_ to this row also makes name_cell its parent, which is
    // why in_list_card() climbs the parents and does not stop at the first.
    auto* name_cell = new QWidget(this);
    auto* name_row = new QHBoxLayout(name_cell);
    name_row->setContentsMargins(0, 0, 0, 0);
    name_row->setSpacing(11);
    name_row->addWidget(icon_);
    auto* name = cell(display_name(file.file_name), 12.5, name_colour, name_cell);
    name->setObjectName(QStringLiteral("cloudDiskCardName"));
    name->setToolTip(name->text());
    name_row->addWidget(name, 1);
    layout_->addWidget(name_cell, 1);

    auto* type = cell(category_title(category), 11.5, cell_colour, this);
    // The fixed widths given to this and the following cells are starting values; resizeEvent()
    // replaces them through layout_list_columns().
    type->setFixedWidth(69);
    layout_->addWidget(type);
    auto* size = cell(format_size(file.file_size), 11.5, cell_colour, this);
    size->setObjectName(QStringLiteral("cloudDiskCardSize"));
    size->setFixedWidth(95);
    layout_->addWidget(size);
    auto* time = cell(format_time(file.created_at), 11.5, cell_colour, this);
    time->setObjectName(QStringLiteral("cloudDiskCardVersion"));
    time->setFixedWidth(143);
    layout_->addWidget(time);

    auto* actions = new QWidget(this);
    actions->setFixedWidth(222);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(13);
    // The leading stretch pushes the buttons to the right end, under the header's right-aligned
    // last title.
    row->addStretch(1);
    const QString css = QStringLiteral("QPushButton { border:0; background:transparent; padding:0; min-height:0; %1 }")
                            .arg(components::ui_font_css(this, 12, kWeightNormal));
    // The helper captures by reference because it runs only inside build_list(). The connected
    // lambda copies run instead, since clicks come after this function has returned.
    const auto add_button = [&](const QString& text, const char* object, bool enabled, std::function<void()> run) {
        auto* button = new components::Button(text, components::ButtonText, actions);
        button->setObjectName(QLatin1String(object));
        button->setFont(components::make_ui_font(button, 12, kWeightNormal));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, QColor(QLatin1String(name_colour)));
        button->setPalette(palette);
        button->set_hover_underline(true);
        button->setStyleSheet(css);
        button->setEnabled(enabled);
        // A callback that was not supplied is an empty std::function, and calling one throws, so
        // it is tested first. The same test guards the card's click and double-click callbacks.
        connect(button, &QAbstractButton::clicked, this, [run] {
            if (run)
                run();
        });
        row->addWidget(button);
    };
    const bool image = category == "img";
    // Preview and download depend on the file having a path, while the push and delete buttons
    // depend on write_ready. A file without a path can therefore still have its push button
    // enabled.
    add_button(image ? QStringLiteral("预览") : QStringLiteral("下载"),
               image ? "cloudDiskCardPreviewButton" : "cloudDiskCardDownloadButton", !file.file_path.empty(),
               image ? actions_.preview : actions_.download);
    // The category changes the caption alone: both captions share one object name and run
    // actions_.push.
    add_button(category == "apk" ? QStringLiteral("安装") : QStringLiteral("推送"), "cloudDiskCardPushButton",
               write_ready, actions_.push);
    add_button(QStringLiteral("删除"), "cloudDiskCardDeleteButton", write_ready, actions_.remove);
    layout_->addWidget(actions);
}

void CloudFileCard::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes this card the receiver of the matching release. Other buttons go
    // on to ListRow.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    components::ListRow::mousePressEvent(event);
}

void CloudFileCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // Releasing outside the card cancels the click. Qt delivers a double click as press,
        // release, double click, release, so the click callback runs both before and after
        // double_click and has to tolerate the repeat.
        if (rect().contains(event->pos()) && actions_.click)
            actions_.click();
        return;
    }
    components::ListRow::mouseReleaseEvent(event);
}

void CloudFileCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        if (rect().contains(event->pos()) && actions_.double_click)
            actions_.double_click();
        return;
    }
    components::ListRow::mouseDoubleClickEvent(event);
}

bool CloudFileCard::eventFilter(QObject* watched, QEvent* event)
{
    // The grid name is selectable: a release reaches the card unless it ended
    // a text selection.
    auto* name = qobject_cast<QLabel*>(watched);
    // Events seen by the filter carry positions relative to the label, so they are mapped to the
    // card before the bounds test. Returning true ends the handling here; a release that ends a
    // selection falls through, and the label receives it.
    if (name && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !name->hasSelectedText()) {
            if (rect().contains(name->mapTo(this, mouse->pos())) && actions_.click)
                actions_.click();
            return true;
        }
    }
    // Consuming the double click keeps the label from selecting the word under the pointer. That
    // selection would also make the release that follows look like the end of a text selection.
    // Without a double_click callback the label keeps its usual behaviour.
    if (name && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && actions_.double_click) {
            actions_.double_click();
            return true;
        }
    }
    return components::ListRow::eventFilter(watched, event);
}

void CloudFileCard::resizeEvent(QResizeEvent* event)
{
    components::ListRow::resizeEvent(event);
    // Column widths depend on the row's width, so they are worked out again here; a grid card has
    // no columns to adjust.
    if (list_mode_)
        layout_list_columns(layout_, width());
}

void CloudFileCard::paintEvent(QPaintEvent* event)
{
    // The grid card is painted by the page's style sheet, the row by ListRow.
    if (list_mode_)
        components::ListRow::paintEvent(event);
    else
        QFrame::paintEvent(event);
}

// --- list header ----------------------------------------------------------------------------------

CloudFileListHeader::CloudFileListHeader(bool all_selected, std::function<void(bool)> select_all, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("cloudDiskListHeader"));
    setMinimumWidth(755);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 6);
    row->setSpacing(3);
    // The order follows the columns of build_list(). The empty first title holds the place of the
    // number column, where the select-all box is laid over it.
    const char* titles[] = {"", "名称", "类型", "大小", "上传时间", "操作"};
    for (const char* title : titles) {
        auto* label = cell(QString::fromUtf8(title), 11.5, "#9a9a9a", this);
        // This compares addresses, not text, and works because title is copied out of this same
        // array. Adding a column means changing the index 5 as well as the column vectors.
        const bool last = title == titles[5];
        label->setAlignment((last ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        row->addWidget(label);
    }
    // The box stays out of the layout, where it would be counted as a seventh item; resizeEvent()
    // sizes and places it.
    box_ = new components::ListSelectAll(this);
    box_->setObjectName(QStringLiteral("cloudDiskListSelectAll"));
    // The initial state is set before the signal is connected, so building the header does not
    // call select_all.
    box_->setChecked(all_selected);
    connect(box_, &QAbstractButton::toggled, this, [select_all = std::move(select_all)](bool on) {
        if (select_all)
            select_all(on);
    });
}

void CloudFileListHeader::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The constructor installs a QHBoxLayout, which is what makes this downcast valid. Sharing the
    // function with the cards gives equal columns at equal widths.
    layout_list_columns(static_cast<QBoxLayout*>(layout()), width());
    box_->resize(box_->sizeHint());
    box_->move(0, (height() - box_->height()) / 2);
    // The box overlaps the first title's label, so it is raised to stay visible and receive the
    // clicks.
    box_->raise();
}

// --- helpers --------------------------------------------------------------------------------------

QPixmap file_type_icon(const QString& kind, const QString& colour, double design_size)
{
    const int side = design(design_size);
    // The opening tag is left unfinished here, and either branch below has to close it with its
    // own ">".
    QString root = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' ");
    if (kind == QLatin1String("app")) {
        // This kind has a fixed fill, so the colour argument has no effect on it.
        root += QStringLiteral("fill='#9a9a9a'>");
    } else {
        // Passing the colour through QColor yields the "#rrggbb" form whatever spelling came in;
        // an unrecognised colour becomes "#000000". Video and audio additionally get rounded line
        // joins.
        root += QStringLiteral("fill='none' stroke='%1' stroke-width='1.7' stroke-linecap='round'%2>")
                    .arg(QColor(colour).name(),
                         kind == QLatin1String("video") || kind == QLatin1String("audio")
                             ? QStringLiteral(" stroke-linejoin='round'")
                             : QString());
    }
    QSvgRenderer renderer((root + icon_body(kind) + QStringLiteral("</svg>")).toUtf8());
    QPixmap pixmap(side, side);
    // A new QPixmap has undefined contents, so it is cleared before the strokes are drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    return pixmap;
}

namespace {

bool in_list_card(const QLabel* label)
{
    // Climbs to the enclosing card by its class name as text, so renaming the class or its
    // namespace has to be repeated in this string. A label outside a card gives false and is
    // treated like one in the grid.
    const QWidget* card = label->parentWidget();
    while (card && !card->inherits("orvane::ui::CloudFileCard"))
        card = card->parentWidget();
    return card && card->property("listView").toBool();
}

}  // namespace

void show_type_icon(QLabel* label)
{
    // The sizes 14 and 25 repeat those of the card's constructor, so going back from a picture
    // restores an icon of the size it began with.
    label->setPixmap(file_type_icon(label->property("iconType").toString(), QStringLiteral("#3f3f3f"),
                                    in_list_card(label) ? 14 : 25));
    label->setProperty("pictureShown", false);
}

void show_picture(QLabel* label, const QPixmap& picture)
{
    label->setPixmap(fit_thumbnail(picture, label));
    // The flag records which of the two functions last set the label, and show_type_icon() clears
    // it again.
    label->setProperty("pictureShown", true);
}

QPixmap fit_thumbnail(const QPixmap& source, const QLabel* label)
{
    // The label has to carry "imageSize" already, as the card's constructor arranges; without it
    // the size would read as 0.
    const int n = label->property("imageSize").toInt();
    QPixmap result(n, n);
    result.fill(Qt::transparent);
    // Expanding makes the shorter side equal n, and the longer one is cropped evenly by the
    // centred draw below. A 200 by 100 source with n = 40 becomes 80 by 40 and is drawn at x =
    // -20, losing 20 pixels on either side.
    const QPixmap scaled = source.scaled(n, n, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const int radius = in_list_card(label) ? design(3) : design(10);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, n, n), radius, radius);
    // The clip has to be set before the picture is drawn; the corners outside it stay transparent
    // from the fill above.
    painter.setClipPath(clip);
    painter.drawPixmap((n - scaled.width()) / 2, (n - scaled.height()) / 2, scaled);
    return result;
}

void layout_list_columns(QBoxLayout* layout, int width)
{
    if (!layout)
        return;
    // The width is converted to design units first, to match the column minimums, and 32 units are
    // held back from the columns. The layouts themselves spend 28 pixels on side margins and 15 on
    // the five gaps.
    const QVector<double> widths =
        components::distribute_column_widths(width / kDesignScale - 32, kColumnMinimums, kColumnWeights);
    // The loop stops at the shorter of the two counts, and items that are not widgets are skipped
    // while still using up a column index. Widths are rounded one by one, so their sum can differ
    // from the row's width by a few pixels.
    for (int k = 0; k < widths.size() && k < layout->count(); ++k) {
        if (QWidget* widget = layout->itemAt(k)->widget())
            widget->setFixedWidth(int(std::lround(widths[k] * kDesignScale)));
    }
}

}  // namespace orvane::ui
