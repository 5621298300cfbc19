#pragma once

// What the settings page's tests share: one stand-in and one set of settings
// folders for the run, finding and answering the page's dialogs, and a page
// on a frameless host.
#include "ui/account/settings_page.h"

#include "tests/support/standin.h"
#include "transport/api/real_api_client.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace settings_test {

using namespace orvane;
using namespace orvane::test;
using ui::components::FormDialog;

inline constexpr char kGroupNumber[] = "781234567";
inline constexpr char kToken[] = "tok-settings";

// The run's stand-in.
StandIn& standin();

// QSettings can be neither copied nor moved, so this return relies on guaranteed copy elision.
// Naming both parts keeps the store independent of the names set on QCoreApplication.
inline QSettings client_settings()
{
    return QSettings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
}

inline QJsonObject body_of(const QJsonValue& request)
{
    return QJsonDocument::fromJson(StandIn::body(request.toObject())).object();
}

// Gives null while no such window is visible, and also when the match is not a FormDialog.
inline FormDialog* shown_dialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return qobject_cast<FormDialog*>(w);
    }
    return nullptr;
}

template <class T = QWidget>
T* part(FormDialog* dialog, const QString& name)
{
    return dialog ? dialog->panel()->findChild<T*>(name) : nullptr;
}

// What an app message showed, and the answer it got.
struct SeenMessage {
    bool seen = false;
    QString title;
    QString text;
    QString confirm;
    QString cancel;
};

// Answers the next app message from inside its own loop.
inline void answer_message(bool confirm, SeenMessage* seen)
{
    // The message blocks its caller in a nested loop, where timers still fire. Arm this before the
    // action that opens it, and keep seen alive until the message has been answered.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, confirm, seen] {
        FormDialog* dialog = shown_dialog("appMessageDialog");
        if (!dialog)
            return;
        poll->deleteLater();
        auto* cancel = part<QAbstractButton>(dialog, QStringLiteral("appMessageCancel"));
        seen->seen = true;
        seen->title = dialog->title_label()->text();
        seen->text = part<QLabel>(dialog, QStringLiteral("appMessageText"))->text();
        seen->confirm = part<QAbstractButton>(dialog, QStringLiteral("appMessageSubmit"))->text();
        seen->cancel = cancel && cancel->isVisibleTo(dialog->panel()) ? cancel->text() : QString();
        // Declining presses the close button, which works without a visible cancel button. The
        // texts are read before the click, since it may take the dialog down.
        part<QAbstractButton>(dialog, confirm ? QStringLiteral("appMessageSubmit") : QStringLiteral("appMessageClose"))
            ->click();
    });
    poll->start();
}

class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{kToken, "10001"}}}});
        client_settings().remove(QStringLiteral("ui/closeToTray"));
        host = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        host->setObjectName(QStringLiteral("settingsHost"));
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host->setGeometry(80, 60, 900, 640);
        api = new transport::RealApiClient(host.get());
    }
    void TearDown() override
    {
        host.reset();
        // Objects given to deleteLater wait for an event loop; flushing here keeps them out of the
        // next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ui::SettingsPage* make_page(const std::string& phone = "13812345678", std::function<void()> sign_out = {})
    {
        // Null on the first call. A second call replaces the page, and the QPointer clears itself
        // in between.
        delete page.data();
        page = new ui::SettingsPage(api, core::UserSession{"10001", phone, kToken}, std::move(sign_out), host.get());
        host->layout()->addWidget(page);
        host->show();
        page->show();
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        return page;
    }

    template <class T = QWidget>
    T* child(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QString detail_of(const char* row) const
    {
        QWidget* r = child(row);
        auto* detail = r->findChild<QLabel*>(QStringLiteral("settingsRowDetail"));
        return (detail ? detail : r->findChild<QLabel*>(QStringLiteral("settingsCloseHint")))->text();
    }

    std::unique_ptr<QWidget> host;
    transport::RealApiClient* api = nullptr;
    QPointer<ui::SettingsPage> page;
};


}  // namespace settings_test
