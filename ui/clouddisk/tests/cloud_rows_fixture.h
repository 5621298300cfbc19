#pragma once

// What the tests of the cloud disk page's transfers share: the stand-in's
// account with its storage, a client, the log and a folder of the test's
// own; a shown page that may write, with its files as list rows (they carry
// the action buttons), and the row of a file by name.
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "ui/clouddisk/cloud_disk_page.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/components/form_dialog.h"
#include "ui/components/window_canvas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// A shown page of 1400 x 900; `target` is the device the page pushes to
// (0: the user picks).
inline std::unique_ptr<ui::CloudDiskPage> shown_page(transport::RealApiClient* api, const core::UserSession& session,
                                                     std::int64_t target = 0)
{
    auto page = std::make_unique<ui::CloudDiskPage>(api, session, nullptr, target);
    page->resize(1400, 900);
    page->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    return page;
}

// No reply of the service's API is open (pictures are no part of it).
inline bool api_replies_done(transport::RealApiClient* api)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QNetworkReply* reply : api->network()->findChildren<QNetworkReply*>()) {
        if (reply->url().path().startsWith(QLatin1String("/api/")))
            return false;
    }
    return true;
}

// A shown page once every service reply of the start is in (thumbnails may
// still be held), its files as list rows.
inline std::unique_ptr<ui::CloudDiskPage> ready_list_page(transport::RealApiClient* api,
                                                          const core::UserSession& session, std::int64_t target = 0)
{
    auto page = shown_page(api, session, target);
    EXPECT_TRUE(wait_until([&] {
        return standin().count("/api/cloud/get") >= 3 && api_replies_done(api) && page->is_write_ready();
    })) << "listings asked= " << standin().count("/api/cloud/get") << " replies done= " << api_replies_done(api)
        << " write ready= " << page->is_write_ready();
    // Rows show from the event loop.
    page->findChild<QAbstractButton*>("cloudDiskListView")->click();
    EXPECT_TRUE(wait_until([&] {
        auto* header = page->findChild<QWidget*>("cloudDiskListHeader");
        return header && header->isVisible();
    }));
    return page;
}

// The shown row of the file named `name`; a rebuilt view gets up to 3 s.
inline ui::CloudFileCard* shown_row(ui::CloudDiskPage* page, const QString& name)
{
    ui::CloudFileCard* found = nullptr;
    wait_until([&] {
        for (const core::CloudFile& file : page->visible_files()) {
            for (ui::CloudFileCard* c : page->findChildren<ui::CloudFileCard*>()) {
                if (QString::fromStdString(file.file_name) == name && c->isVisible() &&
                    c->property("fileId").toLongLong() == file.id)
                    found = c;
            }
        }
        return found != nullptr;
    }, 3000);
    return found;
}

// A PNG of one colour, `side` px square.
inline QByteArray png_bytes(const QColor& colour, int side = 20)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The image preview's dialog while it shows.
inline ui::components::FormDialog* shown_preview()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<ui::components::FormDialog*>(w);
        if (d && d->objectName() == "cloudDiskPreviewDialog" && d->isVisible())
            return d;
    }
    return nullptr;
}

// A widget of the shown preview by object name.
template <typename T = QWidget>
T* preview_part(const char* name)
{
    ui::components::FormDialog* dialog = shown_preview();
    return dialog ? dialog->canvas()->content_widget()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// The stand-in reset to account "42" (token "tok-1") with 10 GiB of cloud
// storage, none used; a fresh client, the log captured, an empty folder.
class CloudTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"cloud_max_storage", qint64(10) << 30},
                                       {"cloud_used_storage", 0}});
        api_ = std::make_unique<transport::RealApiClient>();
        ASSERT_TRUE(dir_.isValid());
        clear_log();
        previous_ = qInstallMessageHandler(capture_log_message);
    }
    void TearDown() override
    {
        page_.reset();
        api_.reset();
        qInstallMessageHandler(previous_);
    }

    // Every reply the client got has been handled.
    bool replies_done() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return api_->network()->findChildren<QNetworkReply*>().isEmpty();
    }
    // The page's toast while it shows.
    QString toast() const
    {
        auto* label = page_->findChild<QLabel*>("cloudDiskToast");
        return label->isVisible() ? label->text() : QString();
    }

    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<ui::CloudDiskPage> page_;
    QTemporaryDir dir_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace orvane::test
