#include "app/application/test_seams.h"

#include "app/diagnostics/paint_timing.h"
#include "app/ui_setup/high_dpi.h"
#include "app/logging/log_writer.h"
#include "app/logging/logging.h"
#include "app/platform/network_watcher.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "ui/account/main_window.h"
#include "ui/components/app_message.h"
#include "ui/components/editing_menus.h"
#include "ui/components/raw_text.h"
#include "ui/components/form_dialog.h"
#include "ui/components/share_table.h"
#include "ui/components/style_sheet.h"
#include "ui/control/control_window.h"
#include "app/application/host_window.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/application_window.h"
#include "ui/shell/cloud_disk_window.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/preview/device_preview.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/wall/device_wall.h"
#include "ui/wall/phone_frame.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QString>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <QtCore/private/qobject_p.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace orvane::app {

#ifdef ORVANE_TEST_SEAMS

namespace {

const char* seam_word(Seam seam)
{
    switch (seam) {
    case Seam::PreflightFailed: return "preflight-failed";
    case Seam::FfmpegFailed: return "ffmpeg-failed";
    case Seam::DecoderFailed: return "decoder-failed";
    case Seam::OldWindows: return "old-windows";
    case Seam::ListenFailed: return "listen-failed";
    case Seam::SignalFailed: return "signal-failed";
    case Seam::Trace: return "trace";
    case Seam::DismissBoxes: return "dismiss-boxes";
    case Seam::Control: return "control";
    case Seam::ReportDelayed: return "report-delayed";
    case Seam::CaptchaPass: return "captcha-pass";
    }
    return "";
}

// Through the log writer: log lines are written on its thread, and a trace
// line printed directly could overtake the lines logged before it.
void print(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    platform::log_writer().post([bytes](QFile*) {
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    });
}

ui::MainWindow* sign_in_window()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = dynamic_cast<ui::MainWindow*>(w))
            return m;
    }
    return nullptr;
}

// "[test-box] …": a message box as the user sees it. One pass of arg:
// titles and texts may hold "%1" themselves.
void print_box(const QString& title, bool critical, int buttons, const QWidget* owner, const QString& text)
{
    print(QStringLiteral("[test-box] title=%1 icon=%2 buttons=%3 parent=%4 text=%5")
              .arg(title, critical ? QStringLiteral("critical") : QStringLiteral("other"), QString::number(buttons),
                   owner ? owner->objectName() : QStringLiteral("none"), text));
}

// Describes an open app message once and confirms it (or closes it).
void dismiss_app_message(QWidget* widget)
{
    auto* dialog = qobject_cast<ui::components::FormDialog*>(widget);
    if (!dialog || !dialog->isVisible() || dialog->property("testSeen").toBool())
        return;
    QWidget* panel = dialog->panel();
    dialog->setProperty("testSeen", true);
    const QString prefix = QStringLiteral("appMessage");
    int buttons = 0;
    for (const char* role : {"Submit", "Cancel"}) {
        auto* button = panel->findChild<QAbstractButton*>(prefix + QLatin1String(role));
        if (button && !button->isHidden())
            ++buttons;
    }
    auto* text = panel->findChild<QLabel*>(prefix + QStringLiteral("Text"));
    print_box(dialog->windowTitle(), dialog->property("appMessageKind").toInt() == 1, buttons,
              dialog->parentWidget(), text ? text->text() : QString());
    const bool by_close = qEnvironmentVariable("ORVANE_TEST_BOX_CLOSE") == QLatin1String("close");
    QPointer<QWidget> target(panel);
    QTimer::singleShot(50, panel, [target, prefix, by_close] {
        if (!target)
            return;
        auto* button = target->findChild<QAbstractButton*>(prefix + (by_close ? QStringLiteral("Close")
                                                                              : QStringLiteral("Submit")));
        if (button)
            button->click();
    });
}

// Describes each visible message box once and presses its button, so tests
// in other processes can see what the user would have seen.
void dismiss_boxes()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("appMessageDialog")) {
            dismiss_app_message(w);
            continue;
        }
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property("testSeen").toBool())
            continue;
        box->setProperty("testSeen", true);
        print_box(box->windowTitle(), box->icon() == QMessageBox::Critical, box->buttons().size(),
                  box->parentWidget(), box->text());
        const bool by_close = qEnvironmentVariable("ORVANE_TEST_BOX_CLOSE") == QLatin1String("close");
        QTimer::singleShot(50, box, [box, by_close] {
            if (by_close || box->buttons().isEmpty())
                box->close();
            else
                box->buttons().first()->click();
        });
    }
}

// Editing-menu filters installed on the application object.
int editing_filter_count()
{
    const QObjectPrivate* d = QObjectPrivate::get(qApp);
    if (!d->extraData)
        return 0;
    int count = 0;
    for (const QPointer<QObject>& filter : d->extraData->eventFilters) {
        if (dynamic_cast<ui::components::EditingMenus*>(filter.data()))
            ++count;
    }
    return count;
}

// Widgets named `name` in a fixed order: top-level widgets by object name
// (then by class), each followed by its descendants in tree order. Hidden
// ones count too, so an index means the same widget in every mode.
QList<QWidget*> widgets_named(const QString& name)
{
    QList<QWidget*> roots = QApplication::topLevelWidgets();
    std::stable_sort(roots.begin(), roots.end(), [](const QWidget* a, const QWidget* b) {
        if (a->objectName() != b->objectName())
            return a->objectName() < b->objectName();
        return QString::fromLatin1(a->metaObject()->className()) < QString::fromLatin1(b->metaObject()->className());
    });
    QList<QWidget*> found;
    for (QWidget* root : roots) {
        if (root->objectName() == name)
            found << root;
        found << root->findChildren<QWidget*>(name);
    }
    return found;
}

// A "<verb> <name> <n> …" command: its words, the n-th widget of that name
// (null when there is none or <n> is no number) and "<name> <n>" for replies.
struct WidgetCommand {
    QStringList words;
    QWidget* target = nullptr;
    QString what;
};

// The command when it has `words` words (at least that many when `exact` is
// false); nothing otherwise.
std::optional<WidgetCommand> widget_command(const QString& command, int words, bool exact = true)
{
    WidgetCommand parsed{command.split(QLatin1Char(' ')), nullptr, QString()};
    if (parsed.words.size() < words || (exact && parsed.words.size() != words))
        return std::nullopt;
    bool number = false;
    const int index = parsed.words[2].toInt(&number);
    const QList<QWidget*> widgets = widgets_named(parsed.words[1]);
    parsed.target = number && index >= 0 && index < widgets.size() ? widgets[index] : nullptr;
    parsed.what = parsed.words[1] + QLatin1Char(' ') + parsed.words[2];
    return parsed;
}

// The text a widget shows: an input's, a button's or a label's; a tab bar's
// tab texts joined by "|".
QString shown_text(QWidget* widget)
{
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text();
    if (auto* editor = qobject_cast<QPlainTextEdit*>(widget))
        return editor->toPlainText();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* box = qobject_cast<QComboBox*>(widget))
        return box->currentText();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* bar = qobject_cast<QProgressBar*>(widget))
        return QStringLiteral("value %1 of %2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum());
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        QStringList texts;
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
        return texts.join(QLatin1Char('|'));
    }
    if (auto* shares = dynamic_cast<ui::components::ShareTable*>(widget)) {
        // "<n> rows: " then each row's cells joined by "|", rows by " / ";
        // a picked row leads with "[x]".
        QStringList rows;
        for (const ui::components::ShareRow& row : shares->rows())
            rows << (row.picked ? QStringLiteral("[x]") : QString()) + row.cells.join(QLatin1Char('|'));
        return QStringLiteral("%1 rows: %2").arg(shares->rows().size()).arg(rows.join(QStringLiteral(" / ")));
    }
    if (auto* table = qobject_cast<QTableWidget*>(widget)) {
        // "<n> rows: " then the rows' cells joined by "|", rows by " / "; a
        // row's check state (when it has one) leads as "[x]" or "[ ]".
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < table->columnCount(); ++column) {
                const QTableWidgetItem* item = table->item(row, column);
                cells << (item ? item->text() : QString());
            }
            const QTableWidgetItem* first = table->item(row, 0);
            const bool checkable = first && first->data(Qt::CheckStateRole).isValid();
            const QString mark = !checkable ? QString()
                                 : first->checkState() == Qt::Checked ? QStringLiteral("[x]")
                                                                      : QStringLiteral("[ ]");
            rows << mark + cells.join(QLatin1Char('|'));
        }
        return QStringLiteral("%1 rows: %2").arg(table->rowCount()).arg(rows.join(QStringLiteral(" / ")));
    }
    return QString();
}

// "type <name> <n> <text>", "click <name> <n>", "right-click <name> <n>" and
// "read <name> <n>": what a user does to, or sees of, the n-th widget of that
// name (from 0). One line tells what happened.
void act_on_widget(const QString& command)
{
    const bool typing = command.startsWith(QLatin1String("type "));
    const std::optional<WidgetCommand> parsed = widget_command(command, 3, false);
    if (!parsed)
        return;
    QWidget* target = parsed->target;
    const QString& what = parsed->what;
    if (!target) {
        print(QStringLiteral("[test-trace] no widget %1").arg(what));
        return;
    }
    if (command.startsWith(QLatin1String("read "))) {
        auto* button = qobject_cast<QAbstractButton*>(target);
        print(QStringLiteral("[test-trace] read %1 visible= %2 enabled= %3 checked= %4 text= %5")
                  .arg(what)
                  .arg(target->isVisible() ? "true" : "false")
                  .arg(target->isEnabled() ? "true" : "false")
                  .arg(button && button->isChecked() ? "true" : "false")
                  .arg(shown_text(target)));
        return;
    }
    if (!target->isVisible() || !target->isEnabled()) {
        print(QStringLiteral("[test-trace] not usable %1").arg(what));
        return;
    }
    if (typing) {
        auto* line = qobject_cast<QLineEdit*>(target);
        auto* editor = qobject_cast<QPlainTextEdit*>(target);
        if (!line && !editor) {
            print(QStringLiteral("[test-trace] not an input %1").arg(what));
            return;
        }
        // The rest of the line after the third blank, inserted as typed keys
        // would be (maximum length applies); in a multi-line editor "\n"
        // stands for a line break.
        int at = -1;
        for (int i = 0; i < 3 && (i == 0 || at >= 0); ++i)
            at = command.indexOf(QLatin1Char(' '), at + 1);
        const QString text = at < 0 ? QString() : command.mid(at + 1);
        target->setFocus(Qt::OtherFocusReason);
        if (line)
            line->insert(text);
        else
            editor->insertPlainText(QString(text).replace(QLatin1String("\\n"), QLatin1String("\n")));
        print(QStringLiteral("[test-trace] typed %1").arg(what));
        return;
    }
    if (command.startsWith(QLatin1String("right-click "))) {
        // Posted: a context menu runs its own loop, this command must not.
        const QPoint centre(target->width() / 2, target->height() / 2);
        QCoreApplication::postEvent(target, new QContextMenuEvent(QContextMenuEvent::Mouse, centre,
                                                                  target->mapToGlobal(centre)));
        print(QStringLiteral("[test-trace] right-clicked %1").arg(what));
        return;
    }
    if (qobject_cast<QComboBox*>(target)) {
        // Posted, as a press of the pointer: the popup runs its own loop.
        const QPointF centre(target->width() / 2.0, target->height() / 2.0);
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                            target->mapToGlobal(centre.toPoint()), Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        print(QStringLiteral("[test-trace] clicked %1").arg(what));
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(target);
    if (!button) {
        print(QStringLiteral("[test-trace] not a button %1").arg(what));
        return;
    }
    button->click();
    print(QStringLiteral("[test-trace] clicked %1").arg(what));
}

// "click-cell <name> <n> <row> <column>": a left click in the middle of that
// cell of the n-th item view of that name, pressed and released as a user's.
void click_cell(const QString& command)
{
    const std::optional<WidgetCommand> parsed = widget_command(command, 5);
    if (!parsed)
        return;
    const QStringList& parts = parsed->words;
    auto* view = qobject_cast<QAbstractItemView*>(parsed->target);
    const QString what = QStringLiteral("%1 %2 %3").arg(parsed->what, parts[3], parts[4]);
    const QModelIndex cell = view ? view->model()->index(parts[3].toInt(), parts[4].toInt()) : QModelIndex();
    if (!cell.isValid() || !view->isVisible() || !view->isEnabled()) {
        print(QStringLiteral("[test-trace] no cell %1").arg(what));
        return;
    }
    const QPoint centre = view->visualRect(cell).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, centre, view->viewport()->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    print(QStringLiteral("[test-trace] clicked cell %1").arg(what));
}

// "grab <name> <n> <path>": the n-th widget of that name rendered as it
// shows now (QWidget::grab), saved as PNG at <path>.
void grab_widget(const QString& command)
{
    const std::optional<WidgetCommand> parsed = widget_command(command, 4);
    if (!parsed)
        return;
    if (!parsed->target || !parsed->target->isVisible()) {
        print(QStringLiteral("[test-trace] no widget %1").arg(parsed->what));
        return;
    }
    const QPixmap pixmap = parsed->target->grab();
    const bool saved = pixmap.save(parsed->words[3], "PNG");
    print(QStringLiteral("[test-trace] grabbed %1 saved= %2 size= %3x%4")
              .arg(parsed->what)
              .arg(saved ? "true" : "false")
              .arg(pixmap.width())
              .arg(pixmap.height()));
}

// "prop <name> <n> <property>": a dynamic property of the n-th widget of
// that name, as text.
void print_property(const QString& command)
{
    const std::optional<WidgetCommand> parsed = widget_command(command, 4);
    if (!parsed)
        return;
    if (!parsed->target) {
        print(QStringLiteral("[test-trace] no widget %1").arg(parsed->what));
        return;
    }
    const QString& property = parsed->words[3];
    print(QStringLiteral("[test-trace] prop %1 %2= %3")
              .arg(parsed->what, property, parsed->target->property(property.toUtf8().constData()).toString()));
}

// Object names of the visible native windows, sorted.
QString visible_windows()
{
    QStringList names;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !w->graphicsProxyWidget())
            names << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    }
    names.sort();
    return names.join(QLatin1Char(','));
}

// Tells once when the sign-in window is first painted (the start-up bench
// waits for this line).
class FirstPaintWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            dynamic_cast<ui::MainWindow*>(static_cast<QWidget*>(watched)->window())) {
            seen_ = true;
            print(QStringLiteral("[test-trace] first paint of the sign-in window"));
            qApp->removeEventFilter(this);
        }
        return false;
    }

private:
    bool seen_ = false;
};

// Accepts an open slider captcha as if the user had dragged the piece home.
void pass_captchas()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && w->objectName() == QLatin1String("captchaSliderDialog") && w->isVisible()) {
            print(QStringLiteral("[test-trace] captcha passed"));
            dialog->accept();
        }
    }
}

ui::ControlWindow* control_window()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* c = qobject_cast<ui::ControlWindow*>(w); c && !c->closing())
            return c;
    }
    return nullptr;
}

// The main window: its API client's warm pool and realtime switch, the
// network watcher, the shell's page and whether the take-over dialog shows.
void print_main_window_state(ui::ApplicationWindow* main)
{
    transport::RealApiClient* api = main->api_client();
    const platform::NetworkWatcher* watcher = main->network_watcher();
    const bool watching = watcher && (watcher->query_in_flight() || !watcher->current_fingerprint().isEmpty());
    print(QStringLiteral("[test-trace] main-window visible= %1 minimized= %2 warm-pool= %3 realtime= %4 watcher= %5 "
                         "page= %6 takeover= %7")
              .arg(main->isVisible() ? "true" : "false")
              .arg(main->isMinimized() ? "true" : "false")
              .arg(dynamic_cast<transport::ApiWarmPool*>(api->warm_pool()) ? "ApiWarmPool" : "none")
              .arg(api->realtime_active() ? "true" : "false")
              .arg(watching ? "started" : "stopped")
              .arg(main->account_state().current_page)
              .arg(main->takeover_dialog() ? "shown" : "none"));
}

// Tells when each main window is destroyed (shutdown order checks).
class MainWindowWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* main = qobject_cast<ui::ApplicationWindow*>(watched); main && !watched_.contains(main)) {
                watched_ << main;
                connect(main, &QObject::destroyed, this,
                        [] { print(QStringLiteral("[test-trace] application window destroyed")); });
            }
        }
        return false;
    }

private:
    QList<QPointer<QObject>> watched_;
};

ui::CloudDiskPage* shell_cloud_disk_page(ui::ApplicationWindow* main)
{
    auto* shell = main ? dynamic_cast<ui::AppShell*>(main->shell()) : nullptr;
    return shell ? shell->cloud_disk_page() : nullptr;
}

// The shell's cloud-disk page for the seam command `word`, which answers
// "<word> none" when there is none.
ui::CloudDiskPage* cloud_disk_page_for(ui::ApplicationWindow* main, const char* word)
{
    ui::CloudDiskPage* page = shell_cloud_disk_page(main);
    if (!page)
        print(QStringLiteral("[test-trace] %1 none").arg(QLatin1String(word)));
    return page;
}

// The cloud-disk windows that exist, the first one's state, and where the
// shell's cloud-disk page is and which device it pushes to.
void print_cloud_disk(ui::ApplicationWindow* main)
{
    QList<ui::CloudDiskWindow*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* c = dynamic_cast<ui::CloudDiskWindow*>(w))
            windows << c;
    }
    ui::CloudDiskPage* page = shell_cloud_disk_page(main);
    QString where = QStringLiteral("none");
    if (page && !windows.isEmpty() && ui::host_window(page) == windows.first())
        where = QStringLiteral("window");
    else if (page && page->parentWidget() && page->parentWidget()->objectName() == QLatin1String("cloudDiskHost"))
        where = QStringLiteral("shell");
    ui::CloudDiskWindow* first = windows.isEmpty() ? nullptr : windows.first();
    print(QStringLiteral("[test-trace] cloud-disk windows= %1 visible= %2 compact= %3 height= %4 page= %5 target= %6")
              .arg(windows.size())
              .arg(first && first->isVisible() ? "true" : "false")
              .arg(first && first->compact() ? "true" : "false")
              .arg(first ? first->height() : 0)
              .arg(where)
              .arg(page ? page->target_device_id() : 0));
}

// The shell's cloud-disk page: its category, the cards it shows in display
// order, and how many of their icons hold a picture from the network or disk.
void print_cloud_files(ui::ApplicationWindow* main)
{
    ui::CloudDiskPage* page = cloud_disk_page_for(main, "cloud-files");
    if (!page)
        return;
    QStringList names;
    int pictures = 0;
    for (const core::CloudFile& file : page->visible_files())
        names << QString::fromStdString(file.file_name);
    for (ui::CloudFileCard* card : page->findChildren<ui::CloudFileCard*>()) {
        if (!card->isVisibleTo(page))
            continue;
        if (card->icon()->property("pictureShown").toBool())
            ++pictures;
    }
    print(QStringLiteral("[test-trace] cloud-files category= %1 cards= %2 pictures= %3 names= %4")
              .arg(QString::fromStdString(page->category()))
              .arg(names.size())
              .arg(pictures)
              .arg(names.join(QLatin1Char(','))));
}

// A file dragged onto the shell's cloud-disk page and dropped, as the
// window system delivers it.
void drop_on_cloud_disk(ui::ApplicationWindow* main, const QString& path)
{
    ui::CloudDiskPage* page = cloud_disk_page_for(main, "cloud-drop");
    if (!page)
        return;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = page->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &drop);
    print(QStringLiteral("[test-trace] cloud-drop entered= %1 queued= %2")
              .arg(enter.isAccepted() ? "true" : "false")
              .arg(page->upload_queue().size()));
}

// Downloads of the shell's cloud-disk page save to `path` without a dialog;
// each save prints the dialog's caption and proposed name.
void save_cloud_downloads_to(ui::ApplicationWindow* main, const QString& path)
{
    ui::CloudDiskPage* page = cloud_disk_page_for(main, "cloud-save-to");
    if (!page)
        return;
    page->set_save_file_chooser([path](QWidget*, const QString& caption, const QString& proposed) {
        print(QStringLiteral("[test-trace] cloud-save caption= %1 proposed= %2").arg(caption, proposed));
        return path;
    });
    print(QStringLiteral("[test-trace] cloud-save-to %1").arg(path));
}

// The upload button of the shell's cloud-disk page picks `path` without a
// dialog; each pick prints the dialog's title.
void open_cloud_uploads_from(ui::ApplicationWindow* main, const QString& path)
{
    ui::CloudDiskPage* page = cloud_disk_page_for(main, "cloud-open-from");
    if (!page)
        return;
    page->set_open_files_chooser([path](QWidget*, const QString& title, const QString&) {
        print(QStringLiteral("[test-trace] cloud-open title= %1").arg(title));
        return QStringList{path};
    });
    print(QStringLiteral("[test-trace] cloud-open-from %1").arg(path));
}

// The shell's upload queue, the finished uploads, and the names of the
// shown cards marked as just uploaded.
void print_cloud_uploads(ui::ApplicationWindow* main)
{
    ui::CloudDiskPage* page = cloud_disk_page_for(main, "cloud-uploads");
    if (!page)
        return;
    QStringList marked;
    for (const core::CloudFile& file : page->visible_files()) {
        for (ui::CloudFileCard* card : page->findChildren<ui::CloudFileCard*>()) {
            if (card->isVisibleTo(page) && card->property("justUploaded").toBool() &&
                card->property("fileId").toLongLong() == file.id)
                marked << QString::fromStdString(file.file_name);
        }
    }
    print(QStringLiteral("[test-trace] cloud-uploads queued= %1 running= %2 finished= %3 marked= %4")
              .arg(page->upload_queue().size())
              .arg(page->active_upload_id() != 0 ? "true" : "false")
              .arg(page->finished_transfers().size())
              .arg(marked.join(QLatin1Char(','))));
}

// The shell's transfer list: whether the install-task stream is open, and
// each row's key, state word and status, in display order, with the number
// of row widgets shown.
void print_cloud_transfers(ui::ApplicationWindow* main)
{
    ui::CloudDiskPage* page = cloud_disk_page_for(main, "cloud-transfers");
    if (!page)
        return;
    QStringList rows;
    for (const ui::TransferRow& row : page->transfer_rows())
        rows << QStringLiteral("%1:%2:%3").arg(row.key, row.state, row.status);
    int shown = 0;
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("cloudDiskQueueRow")))
        shown += row->isVisible() ? 1 : 0;
    print(QStringLiteral("[test-trace] cloud-transfers stream= %1 widgets= %2 rows= %3")
              .arg(page->install_watch_open() ? "open" : "closed")
              .arg(shown)
              .arg(rows.join(QLatin1Char(','))));
}

// A widget's rectangle in screen pixels, also inside a window canvas.
QRect screen_rect(QWidget* widget)
{
    QWidget* top = widget->window();
    const QRect local(widget->mapTo(top, QPoint(0, 0)), widget->size());
    QGraphicsProxyWidget* proxy = top->graphicsProxyWidget();
    QGraphicsView* view = proxy && proxy->scene() ? proxy->scene()->views().value(0) : nullptr;
    QRect rect = view ? view->mapFromScene(proxy->mapToScene(QRectF(local))).boundingRect()
                      : QRect(top->mapToGlobal(local.topLeft()), local.size());
    if (view)
        rect.moveTopLeft(view->viewport()->mapToGlobal(rect.topLeft()));
    const qreal ratio = widget->devicePixelRatioF();
    return QRect(qRound(rect.x() * ratio), qRound(rect.y() * ratio), qRound(rect.width() * ratio),
                 qRound(rect.height() * ratio));
}

// "screen-rect <name> <n>": where the n-th widget of that name is on the
// screen, in screen pixels ("none" when there is no such widget shown).
void print_screen_rect(const QString& command)
{
    const std::optional<WidgetCommand> parsed = widget_command(command, 3);
    if (!parsed)
        return;
    if (!parsed->target || !parsed->target->isVisible()) {
        print(QStringLiteral("[test-trace] screen-rect %1 none").arg(parsed->what));
        return;
    }
    const QRect rect = screen_rect(parsed->target);
    print(QStringLiteral("[test-trace] screen-rect %1 rect= %2 %3 %4 %5")
              .arg(parsed->what, QString::number(rect.x()), QString::number(rect.y()), QString::number(rect.width()),
                   QString::number(rect.height())));
}

ui::DeviceWall* shell_wall(ui::ApplicationWindow* main)
{
    ui::AppShell* shell = main ? main->shell() : nullptr;
    return shell ? shell->device_wall() : nullptr;
}

// The wall's tiles: per listed device its id, "none" (no tile), "live"
// (media on) or "paused", the pictures it showed and where it is on screen.
void print_wall_tiles(ui::ApplicationWindow* main)
{
    ui::AppShell* shell = main ? main->shell() : nullptr;
    ui::DeviceWall* wall = shell ? shell->device_wall() : nullptr;
    QStringList rows;
    if (wall) {
        for (std::size_t i = 0; i < wall->tile_slots().size() && i < wall->tiles().size(); ++i) {
            ui::DevicePreview* tile = wall->tiles()[i];
            const QRect rect = tile ? screen_rect(tile) : QRect();
            rows << QStringLiteral("%1:%2:%3:%4,%5,%6,%7")
                        .arg(QString::fromStdString(wall->tile_slots()[i].device_id))
                        .arg(!tile ? "none" : tile->media_active() ? "live" : "paused")
                        .arg(tile ? tile->frames_shown() : 0)
                        .arg(rect.x())
                        .arg(rect.y())
                        .arg(rect.width())
                        .arg(rect.height());
        }
    }
    print(QStringLiteral("[test-trace] wall-tiles page= %1 media= %2 tiles= %3")
              .arg(shell ? shell->current_page() : -1)
              .arg(wall && wall->media_active() ? "active" : "paused")
              .arg(rows.join(QLatin1Char(' '))));
}

// The wall's grid cells in the order the grid shows them (row by row): per
// cell its device id and screen rectangle, a cell being dragged at the place
// the grid keeps for it, where it floats under the pointer as "held"; the
// ticked ids in tick order and whether an order drag or save runs.
void print_wall_cells(ui::ApplicationWindow* main)
{
    ui::DeviceWall* wall = shell_wall(main);
    QStringList rows;
    QStringList ticked;
    QString held = QStringLiteral("none");
    const auto cell_text = [](QWidget* cell, const QRect& rect) {
        return QStringLiteral("%1:%2,%3,%4,%5")
            .arg(cell->property("deviceId").toString())
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height());
    };
    if (wall) {
        QWidget* dragged = wall->dragged_cell();
        QWidget* place = dragged && dragged->parentWidget()
                             ? dragged->parentWidget()->findChild<QWidget*>(QStringLiteral("deviceOrderPlaceholder"),
                                                                            Qt::FindDirectChildrenOnly)
                             : nullptr;
        const auto shown_at = [&](const QWidget* cell) {
            return cell == dragged && place ? place->geometry() : cell->geometry();
        };
        std::vector<QWidget*> cells;
        for (const auto& cell : wall->cells())
            if (cell && cell->isVisible())
                cells.push_back(cell);
        std::stable_sort(cells.begin(), cells.end(), [&](const QWidget* a, const QWidget* b) {
            const QRect ra = shown_at(a);
            const QRect rb = shown_at(b);
            return ra.y() != rb.y() ? ra.y() < rb.y() : ra.x() < rb.x();
        });
        for (QWidget* cell : cells)
            rows << cell_text(cell, screen_rect(cell == dragged && place ? place : cell));
        if (dragged)
            held = cell_text(dragged, screen_rect(dragged));
        for (const std::string& id : wall->checked_device_ids())
            ticked << QString::fromStdString(id);
    }
    print(QStringLiteral("[test-trace] wall-cells dragging= %1 saving= %2 held= %3 ticked= %4 cells= %5")
              .arg(wall && wall->dragged_cell() ? "true" : "false")
              .arg(wall && wall->order_save_in_flight() ? "true" : "false")
              .arg(held)
              .arg(ticked.join(QLatin1Char(',')))
              .arg(rows.join(QLatin1Char(' '))));
}

// The wall's tiles in an operation (restart, factory reset): per listed
// device with a tile its id and the operation status, empty when none runs.
void print_wall_operations(ui::ApplicationWindow* main)
{
    ui::DeviceWall* wall = shell_wall(main);
    QStringList rows;
    if (wall) {
        for (std::size_t i = 0; i < wall->tile_slots().size() && i < wall->tiles().size(); ++i) {
            if (ui::DevicePreview* tile = wall->tiles()[i])
                rows << QString::fromStdString(wall->tile_slots()[i].device_id) + QLatin1Char(':') +
                        (tile->in_operation_state() ? tile->operation_status() : QString());
        }
    }
    print(QStringLiteral("[test-trace] wall-operations tiles= %1").arg(rows.join(QLatin1Char(' '))));
}

// "window <name>": the top-level window of that object name as the window
// system knows it: its id, geometry, minimum size and whether it is
// maximised ("none" when it is not shown).
void print_window(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != name || !w->isVisible() || !w->testAttribute(Qt::WA_WState_Created))
            continue;
        const QRect g = w->geometry();
        print(QStringLiteral("[test-trace] window %1 id= %2 rect= %3 %4 %5 %6 minimum= %7 %8 maximized= %9")
                  .arg(name)
                  .arg(quint64(w->internalWinId()))
                  .arg(g.x())
                  .arg(g.y())
                  .arg(g.width())
                  .arg(g.height())
                  .arg(w->minimumWidth())
                  .arg(w->minimumHeight())
                  .arg(w->isMaximized() ? "true" : "false"));
        return;
    }
    print(QStringLiteral("[test-trace] window %1 none").arg(name));
}

// One hardware video view: the jobs its owner ran through its dispatcher,
// the frames their batches rendered, whether they ran on the view's video
// thread, and the object names of the widgets registered over it.
QString describe_view(ui::D3dVideo* view)
{
    if (!view || !view->renderer())
        return QStringLiteral("none");
    const auto& counters = view->renderer()->dispatch_counters();
    QThread* thread = counters.thread.load();
    QObject* context = view->execution_context();
    QStringList overlays;
    for (const QPointer<QWidget>& w : view->overlay_widgets())
        if (w)
            overlays << w->objectName();
    return QStringLiteral("jobs:%1,batched:%2,on-video-thread:%3,overlays:%4")
        .arg(counters.jobs.load())
        .arg(counters.batched_frames.load())
        .arg(thread && context && thread == context->thread() ? "true" : "false")
        .arg(overlays.join(QLatin1Char('+')));
}

// "video-views": the control window's view and each wall tile's; whether
// the control window draws its widgets with the main window's composition
// device, and whether its view renders on its device's tile's device.
void print_video_views(ui::ApplicationWindow* main)
{
    ui::ControlWindow* c = control_window();
    ui::DeviceWall* wall = shell_wall(main);
    QStringList tiles;
    if (wall) {
        for (std::size_t i = 0; i < wall->tile_slots().size() && i < wall->tiles().size(); ++i) {
            ui::DevicePreview* tile = wall->tiles()[i];
            tiles << QStringLiteral("%1=%2").arg(QString::fromStdString(wall->tile_slots()[i].device_id),
                                                 describe_view(tile ? tile->native_view() : nullptr));
        }
    }
    ui::D3dVideo* view = c ? c->surface()->d3d_video() : nullptr;
    const auto ui_device = [](QWidget* w) {
        return w && w->windowHandle() ? w->windowHandle()->property("orvaneDCompUiDevice").toULongLong() : 0;
    };
    const bool shares_ui = c && main && ui_device(c) != 0 && ui_device(c) == ui_device(main);
    ui::DevicePreview* tile = c && wall ? wall->tile_for(c->property("controlDeviceId").toString().toStdString()) : nullptr;
    const bool tile_device = view && tile && view->renderer()->device() == tile->session_device();
    print(QStringLiteral("[test-trace] video-views control= %1 shares-ui-device= %2 tile-device= %3 tiles= %4")
              .arg(describe_view(view), shares_ui ? "true" : "false", tile_device ? "true" : "false",
                   tiles.join(QLatin1Char(' '))));
}

void run_command(const QString& command)
{
    ui::MainWindow* window = sign_in_window();
    ui::ApplicationWindow* main = window ? window->application_window() : nullptr;
    if (command == QLatin1String("cloud-disk")) {
        print_cloud_disk(main);
        return;
    }
    if (command == QLatin1String("cloud-files")) {
        print_cloud_files(main);
        return;
    }
    if (command.startsWith(QLatin1String("cloud-drop "))) {
        drop_on_cloud_disk(main, command.mid(11));
        return;
    }
    if (command.startsWith(QLatin1String("cloud-open-from "))) {
        open_cloud_uploads_from(main, command.mid(int(std::strlen("cloud-open-from "))));
        return;
    }
    if (command.startsWith(QLatin1String("cloud-save-to "))) {
        save_cloud_downloads_to(main, command.mid(14));
        return;
    }
    if (command == QLatin1String("cloud-transfers")) {
        print_cloud_transfers(main);
        return;
    }
    if (command == QLatin1String("cloud-uploads")) {
        print_cloud_uploads(main);
        return;
    }
    if (command == QLatin1String("control-window")) {
        if (ui::ControlWindow* c = control_window()) {
            QStringList routes;
            for (const ui::GlobalRouteSelection& r : c->routes())
                routes << QString::fromStdString(r.name);
            // The preview hand-off: the tile attached (or none), whether it
            // is retained for the window, the tile pictures shown and whether
            // the window still awaits its own first picture.
            const ui::DevicePreview* tile = c->handoff();
            print(QStringLiteral("[test-trace] control-window title= %1 visible= %2 frames= %3 handoff= %4 "
                                 "retained= %5 handoff-pictures= %6 awaiting= %7 route= %8 routes= %9")
                      .arg(c->windowTitle())
                      .arg(c->isVisible() ? "true" : "false")
                      .arg(c->surface()->frames_presented())
                      .arg(tile ? "attached" : "none")
                      .arg(tile && tile->retained_for_control() ? "true" : "false")
                      .arg(c->surface()->handoff_pictures())
                      .arg(c->surface()->awaiting_own_frame() ? "true" : "false")
                      .arg(QString::fromStdString(c->current_route().name))
                      .arg(routes.join(QLatin1Char(','))));
        } else {
            print(QStringLiteral("[test-trace] control-window none"));
        }
        return;
    }
    if (command == QLatin1String("control-window-frame")) {
        // The control window's native window, where Qt has it, its
        // orientation and the manual height it keeps.
        if (ui::ControlWindow* c = control_window(); c && c->testAttribute(Qt::WA_WState_Created)) {
            const QRect g = c->geometry();
            print(QStringLiteral("[test-trace] control-window-frame id= %1 rect= %2 %3 %4 %5 orientation= %6 manual= %7")
                      .arg(quint64(c->internalWinId()))
                      .arg(g.x())
                      .arg(g.y())
                      .arg(g.width())
                      .arg(g.height())
                      .arg(c->surface()->orientation() == ui::Landscape ? "landscape" : "portrait")
                      .arg(c->property("controlManualCanvasHeight").toInt()));
        } else {
            print(QStringLiteral("[test-trace] control-window-frame none"));
        }
        return;
    }
    if (command.startsWith(QLatin1String("open-device ")) && main) {
        // The wall's road: a listed device handed to the shell's opener
        // with its tile, when the wall built one.
        const std::string rent = command.mid(12).trimmed().toStdString();
        ui::AppShell* shell = main->shell();
        ui::DeviceWall* wall = shell ? shell->device_wall() : nullptr;
        const std::vector<core::DeviceSummary> none;
        for (const core::DeviceSummary& device : wall ? wall->devices() : none) {
            if (device.rent_id == rent) {
                const QString id = QString::fromStdString(rent);
                shell->open_device(device, wall->tile_for(rent), [id] { print(QStringLiteral("[test-trace] open-device done= %1").arg(id)); });
                return;
            }
        }
        print(QStringLiteral("[test-trace] open-device not listed= %1").arg(QString::fromStdString(rent)));
        return;
    }
    if (command.startsWith(QLatin1String("batch-paste ")) && main) {
        // The device menu's "批量粘贴" for these ids in tick order, from the
        // event loop (a changed selection shows a blocking message).
        QPointer<ui::DeviceWall> wall = shell_wall(main);
        std::vector<std::string> ids;
        for (const QString& id : command.mid(12).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            ids.push_back(id.toStdString());
        if (!wall) {
            print(QStringLiteral("[test-trace] batch-paste dialog= none"));
            return;
        }
        QTimer::singleShot(0, wall, [wall, ids] {
            if (wall)
                wall->open_batch_paste(ids);
            print(QStringLiteral("[test-trace] batch-paste dialog= %1")
                      .arg(wall && wall->batch_paste_dialog() ? "open" : "none"));
        });
        return;
    }
    if (command == QLatin1String("wall-tiles")) {
        print_wall_tiles(main);
        return;
    }
    if (command == QLatin1String("wall-cells")) {
        print_wall_cells(main);
        return;
    }
    if (command == QLatin1String("wall-operations")) {
        print_wall_operations(main);
        return;
    }
    if (command.startsWith(QLatin1String("window "))) {
        print_window(command.mid(7).trimmed());
        return;
    }
    if (command == QLatin1String("video-views")) {
        print_video_views(main);
        return;
    }
    if (command.startsWith(QLatin1String("open-cloud-disk ")) && main) {
        // The cloud-disk window for a listed device, as its control window's
        // button opens it.
        const std::string rent = command.mid(16).trimmed().toStdString();
        ui::DeviceWall* wall = shell_wall(main);
        const std::vector<core::DeviceSummary> none;
        for (const core::DeviceSummary& device : wall ? wall->devices() : none) {
            if (device.rent_id == rent) {
                main->open_cloud_disk_for_device(device);
                print(QStringLiteral("[test-trace] open-cloud-disk done= %1").arg(QString::fromStdString(rent)));
                return;
            }
        }
        print(QStringLiteral("[test-trace] open-cloud-disk not listed= %1").arg(QString::fromStdString(rent)));
        return;
    }
    if (command == QLatin1String("control-windows")) {
        // Every open control window: its "controlDeviceId", whether it is
        // minimised and the frames its surface presented.
        QStringList rows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* c = qobject_cast<ui::ControlWindow*>(w); c && !c->closing())
                rows << QStringLiteral("%1:%2:%3")
                            .arg(c->property("controlDeviceId").toString())
                            .arg(c->isMinimized() ? "minimized" : "normal")
                            .arg(c->surface()->frames_presented());
        }
        print(QStringLiteral("[test-trace] control-windows count= %1 windows= %2").arg(rows.size()).arg(rows.join(',')));
        return;
    }
    if (command == QLatin1String("minimize-control-window")) {
        if (ui::ControlWindow* c = control_window())
            c->showMinimized();
        return;
    }
    if (command == QLatin1String("close-control-window")) {
        if (ui::ControlWindow* c = control_window())
            c->close();
        return;
    }
    if (command.startsWith(QLatin1String("click-cell "))) {
        click_cell(command);
        return;
    }
    if (command.startsWith(QLatin1String("prop "))) {
        print_property(command);
        return;
    }
    if (command.startsWith(QLatin1String("screen-rect "))) {
        print_screen_rect(command);
        return;
    }
    if (command.startsWith(QLatin1String("grab "))) {
        grab_widget(command);
        return;
    }
    if (command.startsWith(QLatin1String("type ")) || command.startsWith(QLatin1String("click ")) ||
        command.startsWith(QLatin1String("right-click ")) || command.startsWith(QLatin1String("read "))) {
        act_on_widget(command);
        return;
    }
    if (command == QLatin1String("close-sign-in") && window) {
        window->close();
    } else if (command == QLatin1String("minimize-sign-in") && window) {
        window->showMinimized();
    } else if (command == QLatin1String("hide-sign-in") && window) {
        window->hide();
    } else if (command == QLatin1String("show-sign-in") && window) {
        window->show();
    } else if (command == QLatin1String("app-message") && window) {
        // The client's message box over the sign-in window, from the event loop.
        QTimer::singleShot(0, window, [window] {
            const bool confirmed = ui::show_app_message(window, 1, QStringLiteral("删除设备"),
                                                        QStringLiteral("<b>x</b> 确定删除吗？"),
                                                        QStringLiteral("删除"), QStringLiteral("取消"));
            print(QStringLiteral("[test-trace] app-message result= %1").arg(confirmed ? "true" : "false"));
        });
    } else if (command == QLatin1String("state") && window) {
        const QWidget* active = QApplication::activeWindow();
        print(QStringLiteral("[test-trace] sign-in visible= %1 minimized= %2 opacity= %3 windows= %4 active= %5 "
                             "api-clients= %6")
                  .arg(window->isVisible() ? "true" : "false")
                  .arg(window->isMinimized() ? "true" : "false")
                  .arg(window->windowOpacity())
                  .arg(visible_windows())
                  .arg(active ? active->objectName() : QStringLiteral("none"))
                  .arg(window->findChildren<transport::RealApiClient*>().size()));
        if (main)
            print_main_window_state(main);
    } else if (command == QLatin1String("tray-quit") && main) {
        main->tray_quit_action()->trigger();
    } else if (command == QLatin1String("tray-restore") && main) {
        main->tray_restore_action()->trigger();
    } else if (command == QLatin1String("close-main") && main) {
        // The title bar's close button.
        main->close();
    } else if (command == QLatin1String("screen")) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QFont font = QApplication::font();
        print(QStringLiteral("[test-trace] screen global= %1 primary-fit= %2 logical-dpi= %3 font= %4 %5 %6 %7")
                  .arg(ui::global_scale_factor())
                  .arg(primary ? ui::screen_fit_factor(primary) : 0.0)
                  .arg(primary ? primary->logicalDotsPerInchY() : 0.0)
                  .arg(font.family())
                  .arg(font.pointSizeF())
                  .arg(font.weight())
                  .arg(font.hintingPreference() == QFont::PreferNoHinting ? QStringLiteral("no-hinting")
                                                                          : QStringLiteral("hinting")));
    } else if (command.startsWith(QLatin1String("grab-screen ")) && window) {
        // What the X server shows: the sign-in window painted now, then the
        // screen read back, with the window's place in screen pixels.
        const QString path = command.mid(int(std::strlen("grab-screen ")));
        window->repaint();
        QScreen* screen = window->screen();
        const bool saved = screen && screen->grabWindow(0).save(path, "PNG");
        const qreal ratio = window->devicePixelRatioF();
        const QRect frame = window->frameGeometry();
        print(QStringLiteral("[test-trace] grab-screen saved= %1 window= %2 %3 %4 %5")
                  .arg(saved ? "true" : "false")
                  .arg(qRound(frame.x() * ratio))
                  .arg(qRound(frame.y() * ratio))
                  .arg(qRound(frame.width() * ratio))
                  .arg(qRound(frame.height() * ratio)));
    } else if (command == QLatin1String("style")) {
        const QString sheet = qApp->styleSheet();
        print(QStringLiteral("[test-trace] style sheet-equal= %1 sheet-length= %2 holds-13px-font= %3 "
                             "editing-filters= %4 copy= %5")
                  .arg(sheet == ui::application_style_sheet() ? "true" : "false")
                  .arg(sheet.size())
                  .arg(sheet.contains(QStringLiteral("font-size:12.87pt")) ? "true" : "false")
                  .arg(editing_filter_count())
                  .arg(QCoreApplication::translate("QLineEdit", "&Copy")));
    } else if (command == QLatin1String("tips") && window) {
        // A tooltip event on the sign-in window, carrying a tip: the kit's
        // controller swallows it, so Qt's own tooltip never shows.
        const QString previous = window->toolTip();
        window->setToolTip(QStringLiteral("probe"));
        QHelpEvent event(QEvent::ToolTip, QPoint(4, 4), window->mapToGlobal(QPoint(4, 4)));
        event.ignore();
        QApplication::sendEvent(window, &event);
        const bool accepted = event.isAccepted();
        window->setToolTip(previous);
        int controllers = 0;
        for (QObject* child : qApp->children())
            controllers += child->objectName() == QLatin1String("applicationToolTipController") ? 1 : 0;
        print(QStringLiteral("[test-trace] tips accepted= %1 qt-tooltip-visible= %2 controllers= %3")
                  .arg(accepted ? "true" : "false")
                  .arg(QToolTip::isVisible() ? "true" : "false")
                  .arg(controllers));
    } else if (command == QLatin1String("quit")) {
        QApplication::quit();
    }
}

}  // namespace

bool test_seam(Seam seam)
{
    const QString seams = qEnvironmentVariable("ORVANE_TEST_SEAMS");
    if (seams.isEmpty())
        return false;
    return seams.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(QLatin1String(seam_word(seam)));
}

void test_trace(const QString& text)
{
    if (test_seam(Seam::Trace))
        print(QStringLiteral("[test-trace] ") + text);
}

void install_test_hooks(QObject* application)
{
    // The paint diagnostics the libraries keep off: only this build of the
    // client switches them on, from variables the product never reads.
    if (qEnvironmentVariableIsSet("ORVANE_TEST_PAINT_SEGMENTS"))
        ui::set_paint_segment_log(true);
    if (qEnvironmentVariableIsSet("ORVANE_TEST_FONT_TRANSFORMS"))
        ui::components::set_font_transform_log(true);
    if (test_seam(Seam::Trace)) {
        application->installEventFilter(new FirstPaintWatch(application));
        application->installEventFilter(new MainWindowWatch(application));
    }
    if (test_seam(Seam::DismissBoxes)) {
        auto* timer = new QTimer(application);
        QObject::connect(timer, &QTimer::timeout, application, &dismiss_boxes);
        timer->start(100);
    }
    if (test_seam(Seam::CaptchaPass)) {
        auto* timer = new QTimer(application);
        QObject::connect(timer, &QTimer::timeout, application, &pass_captchas);
        timer->start(50);
    }
    if (test_seam(Seam::Control)) {
        auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, application);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(notifier, &QSocketNotifier::activated, application, [notifier, buffer] {
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                notifier->setEnabled(false);
                return;
            }
            buffer->append(chunk, static_cast<int>(n));
            int nl;
            while ((nl = buffer->indexOf('\n')) >= 0) {
                const QString command = QString::fromUtf8(buffer->left(nl)).trimmed();
                buffer->remove(0, nl + 1);
                // One event-loop turn each, in order: a command that runs a
                // nested loop (a menu's popup) lets the ones after it run.
                QTimer::singleShot(0, qApp, [command] { run_command(command); });
            }
        });
    }
}

#endif

}  // namespace orvane::app
