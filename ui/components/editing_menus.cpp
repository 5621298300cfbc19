/*
 * Swaps the standard context menu of text editors for the kit's own menu, across the whole
 * application. An application-wide event filter catches each context-menu event, finds the editor
 * it belongs to, has that editor build its standard menu, and mirrors the entries into a
 * ContextMenu. The standard menu is never shown, but its actions do the work when a mirrored entry
 * is triggered.
 */
#include "ui/components/editing_menus.h"

#include "ui/components/context_menu.h"
#include "ui/components/kit_resources.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextEdit>
#include <QTranslator>

#include <memory>

namespace orvane::ui {

namespace components {

namespace {

// The editor a context-menu event is meant for: the widget itself, or the
// text edit whose viewport received it.
QWidget* editing_target(QWidget* widget)
{
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget())) {
        if (area->viewport() == widget && (qobject_cast<QPlainTextEdit*>(area) || qobject_cast<QTextEdit*>(area)))
            return area;
    }
    return widget;
}

QMenu* standard_menu(QWidget* target, const QContextMenuEvent* event)
{
    if (auto* line = qobject_cast<QLineEdit*>(target))
        return line->createStandardContextMenu();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(target))
        return plain->createStandardContextMenu();
    if (auto* rich = qobject_cast<QTextEdit*>(target)) {
        const QPoint in_viewport = rich->viewport()->mapFromGlobal(event->globalPos());
        // createStandardContextMenu(position) expects document coordinates, so the scroll offset
        // is added: a click at y 30 in a view scrolled by 200 asks about y 230.
        const QPoint in_document(in_viewport.x() + rich->horizontalScrollBar()->value(),
                                 in_viewport.y() + rich->verticalScrollBar()->value());
        return rich->createStandardContextMenu(in_document);
    }
    return nullptr;
}

const QRegularExpression& mnemonic_pattern()
{
    // Removes a bracketed mnemonic whole and otherwise just the ampersand: "撤销(&U)" becomes "撤销",
    // and "&Undo" becomes "Undo".
    static const QRegularExpression pattern(QStringLiteral(R"(\(&.\)|&)"));
    return pattern;
}

}  // namespace

bool EditingMenus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ContextMenu || !watched->isWidgetType())
        return false;
    QWidget* target = editing_target(static_cast<QWidget*>(watched));
    if (!qobject_cast<QLineEdit*>(target) && !qobject_cast<QPlainTextEdit*>(target) &&
        !qobject_cast<QTextEdit*>(target))
        return false;
    auto* context = static_cast<QContextMenuEvent*>(event);
    std::unique_ptr<QMenu> standard(standard_menu(target, context));
    if (!standard) {
        // Without a standard menu the event still ends here, so the editor does not handle it
        // again.
        event->accept();
        return true;
    }
    // Detached from the editor, which would otherwise delete the menu if it went away while the
    // unique_ptr still owns it.
    standard->setParent(nullptr);

    QPointer<ContextMenu> menu = new ContextMenu(target);
    for (QAction* action : standard->actions()) {
        if (action->isSeparator()) {
            menu->add_separator();
            continue;
        }
        QAction* entry = menu->add_entry(QString(action->text()).remove(mnemonic_pattern()));
        entry->setEnabled(action->isEnabled());
        // Forwarding to the original action keeps the editor's own behaviour; the standard menu
        // must therefore outlive the popup.
        QObject::connect(entry, &QAction::triggered, action, &QAction::trigger);
    }
    menu->popup(context->globalPos());
    // The menu may have gone with its editor while it was open.
    delete menu.data();
    event->accept();
    return true;
}

}  // namespace components

void install_editing_support(QApplication* application)
{
    // Comes first because the translation is read from a resource path.
    components::register_kit_resources();
    auto* translator = new QTranslator(application);
    if (!translator->load(QStringLiteral(":/translations/editing_zh_CN.qm"), QString(), QString(), QString()))
        qFatal("Cannot load the bundled Chinese Qt translation");
    QCoreApplication::installTranslator(translator);
    application->installEventFilter(new components::EditingMenus(application));
}

}  // namespace orvane::ui
