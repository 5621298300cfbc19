// The share table's row menu, its text selection across cells and rows, and
// its keys.
#include "ui/components/button.h"
#include "ui/components/context_menu.h"
#include "ui/components/share_cell.h"
#include "ui/components/share_table.h"
#include "ui/components/share_table_item.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <climits>

namespace orvane::ui::components {

namespace {

const char kRevoke[] = "revoke";
const char kRowMenu[] = "shareContextMenu";

// `fixed` picks one of two separate key sets, so a row's own "revoke" action, added with fixed
// false, gets no icon. An unknown key gives an empty array.
QByteArray menu_icon(const QString& key, bool fixed)
{
    const char* body = nullptr;
    bool join = true;
    if (fixed) {
        if (key == QLatin1String("grant"))
            body = "<circle cx='12' cy='12' r='8.6'/><path d='M8.4 12.4l2.6 2.6 4.8-5.4'/>";
        else if (key == QLatin1String("extend"))
            body = "<circle cx='12' cy='12' r='8.4'/><path d='M12 7.2V12l3.4 2.1'/>";
        else if (key == QLatin1String("revoke"))
            body = "<path d='M4.8 9.8h9.4a5.3 5.3 0 0 1 0 10.6H9'/><path d='M8.6 5.4 4.4 9.8l4.2 4.4'/>";
    } else if (key == QLatin1String("request")) {
        body = "<circle cx='8.2' cy='15.8' r='3.8'/><path d='M10.9 13.1 19.4 4.6m-2.8 2.8 2.2 2.2'/>";
    } else if (key == QLatin1String("cancel")) {
        body = "<path d='M4.8 9.8h9.4a5.3 5.3 0 0 1 0 10.6H9M8.6 5.4 4.4 9.8l4.2 4.4'/>";
    } else if (key == QLatin1String("open")) {
        body = "<rect x='3' y='4' width='18' height='13' rx='2'/><path d='M12 17v4M8 21h8'/>";
    } else if (key == QLatin1String("approve")) {
        body = "<circle cx='12' cy='12' r='8.6'/><path d='M8.4 12.4l2.6 2.6 4.8-5.4'/>";
    } else if (key == QLatin1String("reject")) {
        body = "<circle cx='12' cy='12' r='8.6'/><path d='m8.5 8.5 7 7m0-7-7 7'/>";
        // The cross is two separate strokes without corners, so a line join has nothing to act on.
        join = false;
    } else if (key == QLatin1String("return") || key == QLatin1String("closeOwner")) {
        body = "<path d='M12 3v9m-5.7-6a8 8 0 1 0 11.4 0'/>";
    }
    if (!body)
        return QByteArray();
    QByteArray svg(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
        "stroke-width='1.7' stroke-linecap='round'");
    if (join)
        svg += " stroke-linejoin='round'";
    return svg + ">" + body + "</svg>";
}

// Looks at direct children only and returns null when no row menu is open. The cast to ContextMenu
// rests on the object name plus the QDialog check, so no other dialog under the table may use this
// name.
ContextMenu* open_menu(QObject* table)
{
    for (QObject* child : table->children()) {
        if (child->objectName() == QLatin1String(kRowMenu) && qobject_cast<QDialog*>(child))
            return static_cast<ContextMenu*>(child);
    }
    return nullptr;
}

}  // namespace

void ShareTable::set_row_notes(const QHash<QString, QString>& notes)
{
    // The hash replaces all notes: a row whose id is missing from it ends up with an empty note.
    for (ShareRow& row : rows_)
        row.note = notes.value(row.id);
    // A menu that is already open shows the new note too, found through the id stored on it by
    // open_row_menu.
    if (ContextMenu* menu = open_menu(this))
        menu->set_note(notes.value(menu->property("id").toString()));
}

// Stores the reasons and pushes them into live widgets. An id missing from the hash counts as an
// empty reason and so allows revoke. This is also what blocks revoke again after update_row has
// rebuilt buttons without applying a block.
void ShareTable::set_revoke_blocks(const QHash<QString, QString>& reasons)
{
    for (int i = 0; i < rows_.size(); ++i) {
        rows_[i].revoke_block = reasons.value(rows_[i].id);
        // Skips rows without a widget but keeps looping, since their stored reason is still needed
        // when a menu opens. Item i is taken to show row i.
        if (i >= items_.size())
            continue;
        const QString& reason = rows_[i].revoke_block;
        for (QPushButton* button : items_[i]->findChildren<QPushButton*>(QStringLiteral("shareAction"))) {
            if (button->property("key").toString() != QLatin1String(kRevoke))
                continue;
            button->setEnabled(reason.isEmpty());
            button->setToolTip(reason);
        }
    }
    if (ContextMenu* menu = open_menu(this)) {
        const bool allowed = reasons.value(menu->property("id").toString()).isEmpty();
        // Covers both the fixed revoke entry and one from the row's own actions, as both carry the
        // same key.
        for (QAction* action : menu->findChildren<QAction*>()) {
            if (action->property("key").toString() == QLatin1String(kRevoke))
                action->setEnabled(allowed);
        }
    }
}

void ShareTable::open_row_menu(const QString& id, const QPoint& global_pos)
{
    const int index = row_index(id);
    if (index < 0)
        return;
    const ShareRow row = rows_[index];
    // Mode 0 always has the three fixed entries to show; in other modes a row without menu actions
    // would open an empty menu.
    if (view_mode_ != 0 && row.menu_actions.isEmpty())
        return;

    auto* menu = new ContextMenu(this);
    menu->setObjectName(QLatin1String(kRowMenu));
    menu->setProperty("id", id);
    if (!row.note.isEmpty())
        menu->set_note(row.note);
    auto add = [this, menu, &row, &id](const QString& text, const QString& key, bool fixed) {
        QAction* action = menu->add_entry(text, menu_icon(key, fixed));
        action->setProperty("key", key);
        if (key == QLatin1String(kRevoke))
            action->setEnabled(row.revoke_block.isEmpty());
        // The slot keeps its own copies of id and key. `id` may refer to a string inside the row
        // item, which can be given another record while the menu is open.
        connect(action, &QAction::triggered, this, [this, id, key] {
            if (batch_action_handler_)
                batch_action_handler_(id, key);
        });
    };
    for (const ShareRowAction& action : row.menu_actions)
        add(action.text, action.key, false);
    if (view_mode_ == 0) {
        // Separates two groups only when both exist: two row actions give two entries, a separator
        // and three fixed ones, while no row actions give just the three.
        if (!row.menu_actions.isEmpty())
            menu->add_separator();
        add(QStringLiteral("授权"), QStringLiteral("grant"), true);
        add(QStringLiteral("延长"), QStringLiteral("extend"), true);
        add(QStringLiteral("回收"), QString::fromLatin1(kRevoke), true);
    }

    // Rows replaced while the menu runs stay until it is gone: the row that
    // asked for it is on the stack below.
    QPointer<ShareTable> self(this);
    // The menu may be destroyed while it runs; the guard is then null and deleting it does
    // nothing.
    QPointer<ContextMenu> guard(menu);
    // Counts the menus now running, row menus and text menus together, and must go up before popup
    // blocks.
    ++menu_depth_;
    menu->popup(global_pos);
    // If the table died in the nested loop, its members must not be touched. The menu was its
    // child and went with it.
    if (!self)
        return;
    delete guard.data();
    // Only the outermost menu releases the waiting widgets. With two menus nested, closing the
    // inner one takes the depth from 2 to 1 and keeps them; closing the outer one reaches 0.
    // deleteLater is used because a waiting row may still have its event handler on the stack.
    if (--menu_depth_ == 0) {
        for (const QPointer<QWidget>& widget : doomed_) {
            if (widget)
                widget->deleteLater();
        }
        doomed_.clear();
    }
}

// The position in text_cells_ is also the reading order of the selection. Returns -1 for any
// object that is not a text cell.
int ShareTable::text_cell_index(QObject* watched) const
{
    for (int i = 0; i < text_cells_.size(); ++i) {
        if (static_cast<QObject*>(text_cells_[i]) == watched)
            return i;
    }
    return -1;
}

bool ShareTable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_host_ && event->type() == QEvent::Resize) {
        // The resize is only observed and still goes on to the host.
        relayout();
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::ContextMenu: {
        // The linear search runs only for the event types listed above, so paint and other
        // frequent events skip it.
        const int index = text_cell_index(watched);
        if (index >= 0)
            return text_cell_event(index, event);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ShareTable::clear_selection()
{
    for (ShareCell* cell : text_cells_)
        cell->set_selection(0, 0);
}

// Returning true consumes the event; false lets it go on to the cell and possibly its row. A press
// sets the anchor, moves extend the selection from it, and a release is consumed only after a
// drag, so a plain click can still reach the row and pick it.
bool ShareTable::text_cell_event(int index, QEvent* event)
{
    ShareCell* cell = text_cells_[index];
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A press drops the old selection and restarts the drag state. The table takes the focus
        // so that the copy and select-all keys arrive in its keyPressEvent.
        clear_selection();
        anchor_cell_ = index;
        dragging_ = false;
        press_global_ = mouse->globalPos();
        anchor_boundary_ = cell->boundary_under(mouse->pos());
        setFocus(Qt::OtherFocusReason);
        event->accept();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (anchor_cell_ < 0 || !(mouse->buttons() & Qt::LeftButton))
            return false;
        // The distance is horizontal plus vertical: with a start distance of 10, moving 6 right
        // and 4 down begins a drag, 5 and 4 does not. Once begun, the drag lasts even if the
        // pointer returns to where it started.
        if ((mouse->globalPos() - press_global_).manhattanLength() >= QApplication::startDragDistance())
            dragging_ = true;
        if (dragging_)
            extend_selection(mouse->globalPos());
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !dragging_)
            return false;
        // A drag is no click: the row keeps its picked state.
        event->accept();
        return true;
    }
    case QEvent::KeyPress:
        return copy_key(static_cast<QKeyEvent*>(event));
    case QEvent::ContextMenu: {
        // Without selected text in this cell the event goes on, which lets the row open its own
        // menu.
        if (!cell->selection().has_selection())
            return false;
        QPointer<ShareTable> self(this);
        QPointer<QMenu> menu(new QMenu(this));
        menu->setObjectName(QStringLiteral("shareTextMenu"));
        QAction* copy = menu->addAction(QStringLiteral("复制"));
        ++menu_depth_;
        QAction* chosen = menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        // The cell went with the table, so the event counts as handled and is not delivered to a
        // deleted object.
        if (!self)
            return true;
        // Null when the menu was dismissed. The text is read only now, so it reflects the
        // selection as it stands after the menu closed.
        if (chosen && chosen == copy) {
            const QString text = selection_text();
            if (!text.isEmpty())
                QApplication::clipboard()->setText(text);
        }
        delete menu.data();
        // Same counter and same release rule as in open_row_menu.
        if (--menu_depth_ == 0) {
            for (const QPointer<QWidget>& widget : doomed_) {
                if (widget)
                    widget->deleteLater();
            }
            doomed_.clear();
        }
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

// Used both by the event filter, for keys sent to a cell, and by keyPressEvent, for keys sent to
// the table. Copy is consumed even when nothing is selected, and the clipboard then keeps its
// content.
bool ShareTable::copy_key(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selection_text();
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
        event->accept();
        return true;
    }
    // Acts on the cell last pressed, not on the whole table. The range check matters because the
    // anchor index can outlive the cell list it was taken from.
    if (event->matches(QKeySequence::SelectAll) && anchor_cell_ >= 0 && anchor_cell_ < text_cells_.size()) {
        ShareCell* cell = text_cells_[anchor_cell_];
        cell->set_selection(0, cell->text().size());
        event->accept();
        return true;
    }
    return false;
}

void ShareTable::keyPressEvent(QKeyEvent* event)
{
    if (!copy_key(event))
        QWidget::keyPressEvent(event);
}

// Selects from the anchor to the text boundary nearest the pointer, which may lie between cells or
// outside them.
void ShareTable::extend_selection(const QPoint& global_pos)
{
    if (text_cells_.isEmpty() || anchor_cell_ < 0 || anchor_cell_ >= text_cells_.size())
        return;
    int nearest = 0;
    int best_dy = INT_MAX, best_dx = INT_MAX;
    for (int i = 0; i < text_cells_.size(); ++i) {
        const QRect r = text_cells_[i]->rect();
        const QPoint p = text_cells_[i]->mapFromGlobal(global_pos);
        // Distance to the cell's edge, 0 inside it. For a cell 18 px high, bottom() is 17, so a
        // pointer at y = 20 gives 3.
        const int dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
        const int dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
        // Vertical distance decides first, so the pointer stays on its line: a cell at dy 0 and dx
        // 40 beats one at dy 3 and dx 0. On a full tie the earlier cell is kept.
        if (dy < best_dy || (dy == best_dy && dx < best_dx)) {
            best_dy = dy;
            best_dx = dx;
            nearest = i;
        }
    }
    ShareCell* focus_cell = text_cells_[nearest];
    const int focus = focus_cell->boundary_under(focus_cell->mapFromGlobal(global_pos));

    int start_cell = anchor_cell_, start = anchor_boundary_, end_cell = nearest, end = focus;
    // Dragging backwards swaps both ends. Anchor cell 4 at boundary 2 with the pointer in cell 1
    // at boundary 5 becomes a start at cell 1, boundary 5, and an end at cell 4, boundary 2.
    if (!(anchor_cell_ < nearest || (anchor_cell_ == nearest && focus >= anchor_boundary_))) {
        std::swap(start_cell, end_cell);
        std::swap(start, end);
    }
    for (int i = 0; i < text_cells_.size(); ++i) {
        ShareCell* cell = text_cells_[i];
        // Cells outside the range are emptied on each move, so pulling the pointer back shrinks
        // the selection.
        if (i < start_cell || i > end_cell) {
            cell->set_selection(0, 0);
            continue;
        }
        // In the example above, cell 1 is selected from 5 to its end, cells 2 and 3 whole, and
        // cell 4 from 0 to 2.
        cell->set_selection(i == start_cell ? start : 0, i == end_cell ? end : cell->text().size());
    }
}

QString ShareTable::selection_text() const
{
    QString result;
    const QObject* last_parent = nullptr;
    bool first = true;
    for (ShareCell* cell : text_cells_) {
        const QString piece = cell->selection().selected_text();
        if (piece.isEmpty())
            continue;
        // Cells with the same parent belong to one row and are joined by a tab; a new parent
        // starts a new line. Two pieces from one row and one from the next give a tab, then a
        // newline. Cells without selected text add no separator.
        if (!first)
            result += cell->parent() == last_parent ? QLatin1Char('\t') : QLatin1Char('\n');
        result += piece;
        last_parent = cell->parent();
        first = false;
    }
    return result;
}

}  // namespace orvane::ui::components
