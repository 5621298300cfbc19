/*
 * Keeps two groups of state for one page: what the page itself shows (packages, inventory, ticks,
 * filters and the selection) and what belongs to a running batch (codes, rent ids, devices, flags
 * and counters). Package and device lists enter through on_packages and on_devices, each with an
 * error string beside its data. Batch steps are addressed by row number, and their results are
 * shown by an ActivationResultOverlay. The accessors expose live members, so what they return
 * changes as the page does.
 */
#pragma once

#include "core/commerce.h"
#include "core/device_summary.h"
#include "core/purchase_catalogue.h"
#include "core/user_session.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
// These types appear below only as pointers or in pointer parameters, so a declaration is enough.
// A source file that calls into one of them has to include its real header.
class Button;
class CodeEditor;
class DeviceTable;
class LineLabel;
class ParagraphLabel;
class SelectionButton;
}  // namespace components

// Has to be declared in orvane::ui, where its own header defines it. Inside components the same
// name would stand for a different, incomplete type.
class ActivationResultOverlay;

// The activation-code page: redeems pasted codes for new devices, or, in
// renewal mode, one code per ticked device in the order they were ticked.
// Codes go to the service strictly one after another under a result overlay.
class ActivationDialog : public QWidget {
    Q_OBJECT
public:
    ActivationDialog(transport::RealApiClient* api, core::UserSession session, QWidget* parent, bool embedded);
    ~ActivationDialog() override;

    // Run once at the end of a batch in which at least one code worked.
    void set_activated_handler(std::function<void()> handler);
    // May be an empty std::function, and calling an empty one throws std::bad_function_call, so
    // test it before use.
    const std::function<void()>& activated_handler() const { return activated_handler_; }

    bool renew_mode() const { return renew_mode_; }
    bool running() const { return running_; }
    // Refers to the page's own vector, not a snapshot. Copy it before doing anything that can
    // change the page, because a reallocation leaves iterators and element references dangling.
    const std::vector<core::DeviceSummary>& inventory() const { return inventory_; }
    // The order carries meaning: in renewal mode the third code goes with the third id here, so a
    // caller must not treat the list as a sorted set.
    const std::vector<std::string>& ticked_rent_ids() const { return ticked_; }
    ActivationResultOverlay* result_overlay() const { return overlay_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void build_code_overlay();
    void load_devices();
    void on_packages(std::vector<core::PurchaseVip> packages, const std::string& error);
    void on_devices(std::vector<core::DeviceSummary> devices, const std::string& error);
    void rebuild_package_filters();
    void rebuild_configuration_filters();
    void rebuild_device_table();
    void refresh_selection();
    void refresh_code_panel();
    QStringList parsed_codes() const;
    void set_renew_mode(bool renew);
    void open_code_entry();
    void clear_input();
    void start_activation();
    void set_running(bool running);
    void show_message(const QString& text, bool error);
    void refresh_status_line();
    void on_item_changed(int row, int column);
    void size_button(components::Button* button);
    QPushButton* add_filter_button(QWidget* row, const char* name, const QString& text, bool checked);
    bool any_filter() const;

    // The batch.
    void run_next_row();
    // The reply is only borrowed for the call; whatever is needed after it returns has to be
    // copied out.
    void handle_row_reply(int row, const core::ActivationReply& reply);
    void finish_row(int row, bool success, const QString& status);
    void finish_batch();
    void cancel_batch();
    void refresh_result_row(int row);
    void set_result_row_status(int row, bool success, const QString& status);
    QString metadata_note() const;

    transport::RealApiClient* api_;
    core::UserSession session_;
    std::function<void()> activated_handler_;
    bool renew_mode_ = false;
    bool running_ = false;
    // Kept apart from renew_mode_, so the kind of the batch and the mode of the page are two
    // separate facts.
    bool batch_is_renewal_ = false;
    std::vector<core::PurchaseVip> packages_;
    QStringList package_names_;
    QString load_errors_[2];
    int device_generation_ = 0;
    QString action_message_;
    bool action_message_is_error_ = false;
    std::vector<core::DeviceSummary> inventory_;
    // Holds ids rather than positions in inventory_, so an entry still names the same device when
    // that vector is replaced or reordered.
    std::vector<std::string> ticked_;
    QString package_filter_;
    QString config_filter_version_;
    int config_filter_id_ = 0;
    std::vector<core::DeviceSummary> selected_;

    QWidget* device_panel_ = nullptr;
    QWidget* input_panel_ = nullptr;
    components::LineLabel* device_count_ = nullptr;
    QWidget* package_row_ = nullptr;
    QWidget* config_row_ = nullptr;
    components::DeviceTable* table_ = nullptr;
    QWidget* empty_state_ = nullptr;
    QLabel* empty_text_ = nullptr;
    components::LineLabel* picked_summary_ = nullptr;
    components::CodeEditor* editor_ = nullptr;
    components::Button* clear_ = nullptr;
    QLabel* status_ = nullptr;
    components::LineLabel* picked_devices_ = nullptr;
    components::Button* confirm_ = nullptr;
    components::Button* next_ = nullptr;
    QFrame* mode_toggle_ = nullptr;
    components::SelectionButton* new_mode_ = nullptr;
    components::SelectionButton* renew_mode_button_ = nullptr;
    QWidget* code_overlay_ = nullptr;
    QFrame* code_panel_ = nullptr;
    components::LineLabel* code_count_ = nullptr;
    components::ParagraphLabel* code_hint_ = nullptr;
    QWidget* code_mount_ = nullptr;
    components::ParagraphLabel* pair_status_ = nullptr;
    components::Button* code_clear_ = nullptr;
    components::Button* code_back_ = nullptr;
    components::Button* code_confirm_ = nullptr;

    // Batch state.
    ActivationResultOverlay* overlay_ = nullptr;
    QStringList codes_;
    std::vector<std::string> row_rent_ids_;
    std::vector<core::DeviceSummary> batch_devices_;
    std::vector<std::vector<core::DeviceSummary>> returned_devices_;
    // std::vector<bool> packs its entries into bits: indexing yields a proxy, so no bool& or bool*
    // to an entry can be taken.
    std::vector<bool> row_done_;
    std::vector<QString> duration_texts_;
    QStringList metadata_error_lines_;
    int processed_ = 0;
    // These three stand in the argument order of ActivationResultOverlay::set_stats after the
    // total. All are plain ints, so a swap would compile and put figures under the wrong captions.
    int succeeded_ = 0;
    int failed_ = 0;
    int already_ = 0;
    bool cancel_requested_ = false;
};

// "30 分钟", "2 天", "已过期" or "—" for a device's time left.
QString activation_remaining_text(const core::DeviceSummary& device, const QDateTime& now);
// The row result for a reply: "激活成功", "激活失败", "已被激活", "激活码错误"
// or the message itself.
QString activation_status_text(const QString& message, bool success);
// "30 天", "2 小时", "5 分钟", "90 秒"; "—" below one second.
QString activation_duration_text(std::int64_t seconds);

}  // namespace orvane::ui
