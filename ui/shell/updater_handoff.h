#pragma once

#include "core/update_status.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvane::sys {
class EventNotifier;
}
namespace orvane::update {
class RestartEvent;
}

namespace orvane::ui {

// Where the hand-off to the updater copies from and to, what it copies, and
// how it makes the restart event and watches the started process. defaults()
// is the running client's: the program folder, the per-user runtime folder,
// "fennrow" and the four UI fonts.
struct UpdaterHandoffSetup {
    QString program_folder;
    // The copy goes to "<copy_root>/fennrow-<client pid>".
    QString copy_root;
    // Relative to the program folder, in order; the first is the updater.
    QStringList runtime_files;
    // File-name patterns of further program-folder files to copy.
    QStringList runtime_patterns;
    QString exe_name;
    std::function<std::shared_ptr<update::RestartEvent>(const QString& name)> make_event;
    // A descriptor that becomes readable when process `pid` ends; -1 when
    // the process cannot be watched, kProcessEnded when it has already ended.
    std::function<int(qint64 pid)> open_process;
    static constexpr int kProcessEnded = -2;

    static UpdaterHandoffSetup defaults();
};

// The restart into a downloaded update: copies the updater with its runtime
// into a private folder, starts it with the pending record, then waits. When
// the updater signals that its splash is on screen, `window` fades out in
// 180 ms and the client quits; when the updater ends first, the client stays
// and the dialog is usable again. Every outcome is a log line.
class UpdaterHandoff : public QObject {
public:
    explicit UpdaterHandoff(UpdaterHandoffSetup setup, QObject* parent = nullptr);
    ~UpdaterHandoff() override;

    // True when the updater runs and is watched.
    bool start(const core::DesktopUpdateStatus& status, QWidget* dialog, QWidget* window);

    const UpdaterHandoffSetup& setup() const { return setup_; }
    QString copy_folder() const;
    QString event_name() const;
    bool waiting() const { return process_fd_ >= 0; }

private:
    bool prepare_folder(const QString& folder);
    bool copy_runtime(const QString& folder);
    void fade_out_for_restart();
    void on_updater_exited();
    void stop_watching();

    UpdaterHandoffSetup setup_;
    std::shared_ptr<update::RestartEvent> event_;
    sys::EventNotifier* event_watch_ = nullptr;
    QSocketNotifier* process_watch_ = nullptr;
    int process_fd_ = -1;
    bool fading_ = false;
    QPointer<QWidget> dialog_;
    QPointer<QWidget> window_;
};

}  // namespace orvane::ui
