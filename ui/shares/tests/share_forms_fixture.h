#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/user_session.h"
#include "transport/api/real_api_client.h"
#include "ui/components/form_dialog.h"
#include "ui/shares/share_forms.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// A white 1600 x 1000 window holding a stand-in page, a real API client
// on the stand-in and a clock the test moves; the page's toasts, reloads and
// unpicks are recorded.
class ShareFormsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ui::SharePageLink link();
    // The visible widget of that name and type anywhere in the application.
    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == name && top->isVisible())
                if (auto* hit = qobject_cast<T*>(top))
                    return hit;
            for (T* child : top->findChildren<T*>(name))
                if (child->isVisible())
                    return child;
        }
        return nullptr;
    }
    // The open identity dialog (waits a moment for it to show), or null.
    ui::components::FormDialog* identity(int wait_ms = 2000) const;
    // A part of the open identity dialog.
    template <typename T = QWidget>
    T* part(const QString& name) const
    {
        ui::components::FormDialog* dialog = identity();
        return dialog ? dialog->panel()->findChild<T*>(name) : nullptr;
    }
    QString window_toast() const;
    // Body of the n-th recorded request of `path`.
    QJsonObject body(const QString& path, int n);

    static core::DeviceSummary device(const std::string& id, const std::string& name, qint64 seconds_left,
                                      const QDateTime& now);
    static core::DeviceShareSummary share(const std::string& id, const std::string& rent_id, const std::string& name,
                                          const std::string& phone, const QDateTime& now, qint64 started_ago = 7200);
    // A scripted reply: success or a refusal with `msg`, held at `gate` when
    // one is given.
    static QJsonObject reply(bool ok, const QString& msg = {}, const QString& gate = {});

    const core::UserSession session_ {"42", "Someone", "tok-1"};
    std::shared_ptr<QDateTime> now_;
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<QWidget> window_;
    QPointer<QWidget> page_;
    QPointer<ui::ShareOverlay> kept_;
    QStringList toasts_;
    int changed_ = 0;
    std::vector<std::string> unpicked_;
};

}  // namespace orvane::test
