#pragma once

// What the tests of the cloud disk page's file operations share: a shown
// page that may write, with its files as list rows (they carry the action
// buttons), and the row of a file by name.
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/wait.h"
#include "ui/clouddisk/cloud_disk_page.h"
#include "ui/clouddisk/cloud_file_card.h"

#include <QAbstractButton>
#include <QNetworkReply>
#include <QTest>

#include <memory>

namespace orvane::test {

// Every service reply of the start is in (thumbnails may still be held);
// `target` is the device the page pushes to (0: the user picks).
inline std::unique_ptr<ui::CloudDiskPage> ready_list_page(transport::RealApiClient* api,
                                                          const core::UserSession& session, std::int64_t target = 0)
{
    auto page = std::make_unique<ui::CloudDiskPage>(api, session, nullptr, target);
    page->resize(1400, 900);
    page->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    EXPECT_TRUE(wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return standin().count("/api/cloud/get") >= 3 && api->network()->findChildren<QNetworkReply*>().isEmpty() &&
               page->is_write_ready();
    }));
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

}  // namespace orvane::test
