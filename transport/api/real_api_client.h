#pragma once

#include "core/account.h"
#include "core/api_error.h"
#include "core/cloud_records.h"
#include "core/commerce.h"
#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/purchase_catalogue.h"
#include "core/realtime_plan.h"
#include "core/user_session.h"
#include "transport/api/file_stamp.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QFile;
class QElapsedTimer;
class QNetworkAccessManager;
class QTimer;
class QNetworkReply;
class QNetworkRequest;

namespace orvane::transport {

class DiagnosticNetwork;
class RtcWarmPoolInterface;

// The client's one road to the service's HTTP JSON API. Lives on the UI
// thread; every call takes the session first and a callback last, and the
// callback runs at most once, on the UI thread, never after the client is
// gone. The calls are grouped by topic in real_api_client_<topic>.cpp.
class RealApiClient : public QObject {
    Q_OBJECT
public:
    using ResultCallback = std::function<void(bool ok, std::string message)>;
    using DevicesCallback = std::function<void(std::vector<core::DeviceSummary>, std::string error)>;
    using GroupsCallback = std::function<void(std::vector<core::GroupSummary>, std::string error)>;
    using InventoryCallback =
        std::function<void(std::vector<core::DeviceSummary>, std::vector<core::GroupSummary>, std::string error)>;
    using StatusCallback = std::function<void(std::vector<core::DeviceStatus>, bool order_changed, std::string error)>;
    using PlanCallback = std::function<void(std::optional<core::RealtimePlan>, std::string error)>;
    using WarmPoolFactory = std::function<RtcWarmPoolInterface*(RealApiClient* owner)>;

    // One outstanding realtime ticket request.
    struct StreamTicketRequest {
        core::UserSession session;
        core::DeviceSummary device;
        int channel = 0;  // 0 preview, 1 control, 2 sync
        std::string route_address;
        PlanCallback callback;
        std::shared_ptr<bool> cancelled;
    };

    // The per-session device list cache.
    struct InventorySnapshot {
        std::vector<core::DeviceSummary> devices;  // own devices
        std::vector<core::DeviceSummary> all_devices;
        std::vector<core::GroupSummary> groups;
        std::string error;  // the device list itself was refused
        QString preview_order_revision;
        bool plan_texts_filled = false;
    };
    struct InventoryEntry {
        bool loaded = false;
        bool loading = false;
        std::uint64_t generation = 0;
        std::vector<core::DeviceSummary> devices;
        std::vector<core::DeviceSummary> all_devices;
        std::vector<core::GroupSummary> groups;
        std::string error;
        QString preview_order_revision;
        bool plan_texts_filled = false;
        std::vector<std::function<void(std::string)>> waiters;
    };

    explicit RealApiClient(QObject* parent = nullptr);
    RealApiClient(const QUrl& file_origin, QObject* parent);
    ~RealApiClient() override;
    Q_DISABLE_COPY_MOVE(RealApiClient)

    void set_session_error_handler(std::function<void(const core::ApiError&)> handler);
    void set_screen_takeover_handler(std::function<void()> handler);
    void set_realtime_active(bool active);
    bool realtime_active() const { return realtime_active_; }

    // Login expired or signed in elsewhere: calls the session-error handler.
    bool check_session_error(int http_status, const QJsonObject& top);
    // Screen take-over (code 425): stops realtime work, calls the handler.
    bool check_screen_takeover(const QJsonObject& top);
    // The same with is_screen_takeover's answer, read already.
    bool check_screen_takeover(bool takeover);
    // Cancels every queued and in-flight realtime request.
    void cancel_all_realtime();
    std::uint64_t realtime_generation() const { return realtime_generation_; }

    // Generic senders.
    void post_json(const core::UserSession& session, const QString& path, const QJsonObject& body,
                   ResultCallback callback);

    // Account and configuration.
    void login(const core::LoginRequest& request, std::function<void(core::LoginResult)> callback);
    void logout(const core::UserSession& session, ResultCallback callback);
    void request_sms_code(const std::string& phone, ResultCallback callback);
    void change_password(const core::UserSession& session, const std::string& phone, const std::string& code,
                         const std::string& new_password, ResultCallback callback);
    void fetch_new_user_state(const core::UserSession& session,
                              std::function<void(bool is_new_user, std::string error)> callback);
    void fetch_account_viewer(const core::UserSession& session, bool take_over,
                              std::function<void(core::AccountViewer)> callback);
    void fetch_announcement(const core::UserSession& session,
                            std::function<void(std::string announcement, std::string error)> callback);
    void fetch_desktop_release(const core::UserSession& session,
                               std::function<void(core::DesktopRelease, std::string error)> callback);

    // Devices: the per-session inventory cache and the status poll.
    void load_inventory(const core::UserSession& session, bool refresh, std::function<void(std::string)> waiter);
    void fetch_devices(const core::UserSession& session, DevicesCallback callback, bool refresh = false);
    void fetch_group_devices(const core::UserSession& session, const core::GroupSummary& group,
                             DevicesCallback callback);
    void fetch_groups(const core::UserSession& session, GroupsCallback callback);
    void fetch_inventory(const core::UserSession& session, InventoryCallback callback, bool refresh = false);
    void invalidate_inventory(const core::UserSession& session);
    void retain_devices(const core::UserSession& session, const std::vector<core::DeviceSummary>& devices);
    void fetch_device_statuses(const core::UserSession& session, StatusCallback callback);

    // Purchase catalogue.
    void fetch_purchase_vips(const core::UserSession& session,
                             std::function<void(std::vector<core::PurchaseVip>, std::string)> callback);
    void fetch_purchase_systems(const core::UserSession& session, int plan_id,
                                std::function<void(std::vector<core::PurchaseSystem>, std::string)> callback);
    void attach_plan_texts(const core::UserSession& session, std::vector<core::DeviceSummary> devices,
                           DevicesCallback callback);

    // Realtime tickets and the warm pool.
    static void set_warm_pool_factory(WarmPoolFactory factory);
    void enable_warm_pool();
    RtcWarmPoolInterface* warm_pool() const { return warm_pool_; }
    // The guarded request: refused, answered from the pool, or asked for.
    void request_stream_plan(const core::UserSession& session, const core::DeviceSummary& device, int channel,
                             const std::string& route_address, PlanCallback callback);
    // A control ticket straight from the service, for a preview tile.
    void request_control_plan(const core::UserSession& session, const core::DeviceSummary& device,
                              const std::string& route_address, PlanCallback callback);
    void request_stream_ticket(const core::UserSession& session, const core::DeviceSummary& device, int channel,
                               const std::string& route_address, PlanCallback callback,
                               std::shared_ptr<bool> cancelled);
    // While set, preview tickets wait in the queue.
    void set_stream_batch_hold(bool hold);
    void cancel_stream_requests_where(const std::function<bool(const StreamTicketRequest&)>& predicate);
    void cancel_stream_requests(const std::string& rent_id);
    std::uint64_t device_generation(const std::string& rent_id) { return device_generations_[rent_id]; }

    // Device operations: "reboot" and "setprop wipedata 1" are driven to a
    // confirmed end; any other command goes to the shell endpoint.
    void run_device_command(const core::UserSession& session, const core::DeviceSummary& device,
                            const std::string& command, ResultCallback callback);
    void authorize_device_operation(const core::UserSession& session, const core::DeviceSummary& device,
                                    const std::string& route_address, PlanCallback callback);
    QString device_operation_status(const std::string& rent_id) const;
    QDateTime device_operation_started_at(const std::string& rent_id) const;
    bool device_operation_polling() const;

    // Low-level sending used by every call: verb, request, body and an
    // optional transfer timeout (0 = none). The reply belongs to the
    // client's network manager.
    QNetworkReply* send(const QByteArray& verb, QNetworkRequest request, const QByteArray& body = {},
                        int transfer_timeout_ms = 0);
    QUrl api_url(const QString& path) const;
    QUrl realtime_url(const QString& path) const;
    QUrl install_tasks_url() const { return install_tasks_url_; }
    QNetworkAccessManager* network() const;

    // Commerce (real_api_client_commerce.cpp).
    using PaymentCallback = std::function<void(core::PurchasePayment, std::string error)>;
    using OrderStatusCallback = std::function<void(core::PurchaseOrderStatus, std::string error)>;
    using ActivationCallback = std::function<void(core::ActivationReply)>;
    using OrderRecordsCallback = std::function<void(core::OrderRecordsPage, std::string error)>;
    using OrderSummaryCallback = std::function<void(core::OrderRecordsSummary, std::string error)>;
    void create_purchase_order(const core::UserSession& session, const core::PurchaseRequest& request,
                               PaymentCallback callback);
    void renew_devices(const core::UserSession& session, const core::PurchaseRequest& request,
                       PaymentCallback callback);
    void post_order_json(const core::UserSession& session, const QUrl& url, const QJsonObject& body,
                         PaymentCallback callback);
    void fetch_order_status(const core::UserSession& session, const std::string& order_number,
                            OrderStatusCallback callback);
    void activate_code(const core::UserSession& session, const std::string& code, ActivationCallback callback);
    void renew_with_code(const core::UserSession& session, const std::string& code, std::int64_t rent_id,
                         ActivationCallback callback);
    void claim_new_user_gift(const core::UserSession& session, ResultCallback callback);
    void fetch_order_records(const core::UserSession& session, int page, int page_size, OrderRecordsCallback callback,
                             const std::string& category, const std::string& keyword);
    void fetch_order_summary(const core::UserSession& session, OrderSummaryCallback callback);

    // Device names, groups, wall order, swap and transfer (real_api_client_device_edits.cpp).
    void rename_device(const core::UserSession& session, const std::string& rent_id, const std::string& name,
                       ResultCallback callback);
    void add_group(const core::UserSession& session, const std::string& name, ResultCallback callback);
    void update_group(const core::UserSession& session, const core::GroupSummary& group,
                      const std::vector<core::DeviceSummary>& members, ResultCallback callback);
    void delete_group(const core::UserSession& session, const std::string& group_id, ResultCallback callback);
    void save_preview_order(const core::UserSession& session, const std::string& moved_rent_id,
                            const std::string& target_rent_id, std::function<void(std::string error)> callback);
    void replace_device(const core::UserSession& session, const core::DeviceSummary& device, ResultCallback callback);
    void transfer_device(const core::UserSession& session, const std::vector<std::string>& phone_ids,
                         const std::string& target_phone, ResultCallback callback);

    // Device shares (real_api_client_shares.cpp).
    using SharesCallback = std::function<void(std::vector<core::DeviceShareSummary>, std::string error)>;
    void create_share(const core::UserSession& session, const std::string& rent_id, const std::string& grantee_phone,
                      int hours, const std::string& password, ResultCallback callback);
    void extend_share(const core::UserSession& session, const std::string& share_id, int hours,
                      const std::string& password, ResultCallback callback);
    void revoke_share(const core::UserSession& session, const std::string& share_id, const std::string& password,
                      ResultCallback callback);
    void request_share_control(const core::UserSession& session, const std::string& share_id,
                               const std::string& password, ResultCallback callback);
    void respond_share_control(const core::UserSession& session, const std::string& share_id, bool approve,
                               const std::string& password, ResultCallback callback);
    void return_share_control(const core::UserSession& session, const std::string& share_id,
                              const std::string& password, ResultCallback callback);
    void close_owner_control(const core::UserSession& session, const std::string& share_id,
                             const std::string& password, ResultCallback callback);
    void cancel_share_request(const core::UserSession& session, const std::string& share_id, ResultCallback callback);
    void send_share_heartbeat(const core::UserSession& session, const std::string& share_id,
                              std::function<void(core::DeviceShareHeartbeat, std::string error)> callback);
    void fetch_shares(const core::UserSession& session, SharesCallback callback);
    void fetch_received_shares(const core::UserSession& session, SharesCallback callback);
    void fetch_active_shares(const core::UserSession& session,
                             std::function<void(std::vector<core::DeviceShareSummary> granted,
                                                std::vector<core::DeviceShareSummary> received, std::string error)>
                                 callback);
    void fetch_active_received_shares(const core::UserSession& session, SharesCallback callback);

    // Cloud disk (real_api_client_cloud.cpp, _uploads.cpp, _installs.cpp).
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    using UploadProgress = std::function<void(core::CloudUploadProgress)>;
    void fetch_cloud_config(const core::UserSession& session,
                            std::function<void(std::string address, std::string error)> callback);
    bool has_cloud_server() const;
    // The API host or the storage server's: the hosts that may see the token.
    bool is_service_host(const QUrl& url) const;
    void fetch_cloud_storage(const core::UserSession& session,
                             std::function<void(core::CloudStorageInfo, std::string error)> callback);
    void fetch_cloud_files(const core::UserSession& session, const std::string& category,
                           std::function<void(std::vector<core::CloudFile>, std::string error)> callback);
    void delete_cloud_file(const core::UserSession& session, std::int64_t file_id, ResultCallback callback);
    // Saves the file at `address` to `save_path`, committed only when the
    // bytes written match the declared Content-Length and, when known
    // (above 0), `expected_size` (the listing's file_size); otherwise it
    // fails with "文件下载不完整" and leaves no file behind.
    void download_cloud_file(const core::UserSession& session, const std::string& address,
                             const std::string& save_path, std::function<void(int percent, std::string text)> progress,
                             ResultCallback done, CancelFlag cancel, std::int64_t expected_size = 0);
    // A picture of the cloud disk (thumbnail, app icon, preview): a GET under
    // the network layer's silence limit whose body may not exceed
    // `max_bytes` (refused from the declared length on, before the body is
    // read); the token goes only to the service's own hosts. done runs once,
    // unless the returned flag is set first: the request is then aborted
    // within 200 ms and done never runs.
    enum class PictureFailure { None, TooLarge, Timeout, Network };
    using PictureCallback = std::function<void(QByteArray body, PictureFailure failure, std::string error)>;
    CancelFlag fetch_picture(const core::UserSession& session, const QUrl& url, qint64 max_bytes,
                             PictureCallback done);
    void upload_cloud_file(const core::UserSession& session, const std::string& path, UploadProgress progress,
                           ResultCallback done, CancelFlag cancel);
    void validate_file_upload(const core::UserSession& session, qint64 file_size, const std::string& hash,
                              ResultCallback done);
    // Sends a whole file, the one hashed as `hash` (announced to the
    // service) while it had the `expected` stamp. It fails with
    // kFileChangedText before sending when its stamp differs, and once the
    // reply is in when the bytes sent are not the ones hashed (it changed
    // while it was sent). Without a hash or stamp that check is left out.
    void push_small_file(const core::UserSession& session, const std::string& path, UploadProgress progress,
                         ResultCallback done, CancelFlag cancel, const std::string& hash = {},
                         FileStamp expected = {});
    void start_cloud_installs(const core::UserSession& session, std::int64_t file_id,
                              const std::vector<std::int64_t>& device_ids,
                              std::function<void(std::vector<core::CloudInstallTask>, std::string error)> callback);
    // Follows every install task of the user; setting the returned flag ends
    // the stream silently.
    CancelFlag watch_cloud_installs(const core::UserSession& session,
                                    std::function<void(core::CloudInstallUpdate)> on_update,
                                    std::function<void(std::string error)> on_error);
    void post_cloud_form(const core::UserSession& session, const QString& path, std::uint64_t file_id,
                         ResultCallback callback);
    // The cloud-write gate: true (after answering done) when no storage
    // server is known.
    bool require_cloud_server(ResultCallback done);
    QUrl cloud_server_url(const QString& path) const;

signals:
    void device_operation_changed(QString rent_id, QString status);
    void device_replaced(QString rent_id, QString old_phone_id);
    void device_inventory_loaded(std::vector<core::DeviceSummary> devices);

public slots:
    void flush_stream_tickets();
    void poll_device_operations();

private slots:
    void report_api_failure(QNetworkReply* reply);

private:
    // Runs the reply handler when the reply finishes and its body is read
    // (a large one on a worker thread), unless the client is gone by then.
    template <typename Handler>
    void on_finished(QNetworkReply* reply, Handler handler);
    // The same, and read(const ReplyBody&) turns the body into a result
    // first, off the GUI thread for a large body: handler(reply, result).
    template <typename Read, typename Handler>
    void on_finished(QNetworkReply* reply, Read read, Handler handler);

    struct UploadState;
    // The chunked upload of a file hashed as `hash` while it had `stamp`:
    // every chunk read and the merge first check that it still has it.
    void upload_apk_chunk(const core::UserSession& session, const std::shared_ptr<QFile>& file,
                          const std::string& hash, const FileStamp& stamp, int chunk_total, int first_index,
                          UploadProgress progress, ResultCallback done, CancelFlag cancel);
    void send_cloud_chunk(const core::UserSession& session, const std::shared_ptr<QFile>& file,
                          const std::string& hash, const FileStamp& stamp, int chunk_total, int index,
                          UploadProgress chunk_progress, ResultCallback chunk_done, CancelFlag cancel,
                          CancelFlag stop);
    void merge_cloud_chunks(const core::UserSession& session, const std::shared_ptr<QFile>& file,
                            const std::string& hash, const FileStamp& stamp, int chunk_total,
                            UploadProgress progress, ResultCallback done, CancelFlag cancel);
    void send_activation(const core::UserSession& session, const QString& path, const QJsonObject& body,
                         ActivationCallback callback);
    // Rename and group calls: on success the session's entry is marked not loaded.
    void send_inventory_edit(const core::UserSession& session, const QByteArray& verb, const QNetworkRequest& request,
                             const QByteArray& body, const std::string& success_text, ResultCallback callback);

    using InventoryKey = std::pair<std::string, std::string>;  // (user id, token)
    using RequestList = std::shared_ptr<std::vector<StreamTicketRequest>>;

    struct PendingDeviceOperation {
        core::UserSession session;
        core::DeviceSummary device;
        QString operation_id;  // 32 lower-case hex digits
        QString kind;          // "reboot" or "restore"
        QString status;        // set once the media node confirmed the start
        QDateTime started_at;
        std::string route_address;  // the media node's authority after each authorization
        bool busy = false;
    };

    void guarded_request(const core::UserSession& session, const core::DeviceSummary& device, int channel,
                         const std::string& route_address, std::shared_ptr<bool> cancelled, PlanCallback callback);
    void prepare_hd_ticket(const core::UserSession& session, const core::DeviceSummary& device,
                           const std::string& route_address);
    std::function<void(PlanCallback, std::shared_ptr<bool>)> ticket_requester(const core::UserSession& session,
                                                                              const core::DeviceSummary& device,
                                                                              int channel,
                                                                              const std::string& route_address);
    std::function<void(std::shared_ptr<bool>)> ticket_canceller();
    void handle_single_ticket(QNetworkReply* reply, bool takeover);
    void handle_ticket_batch(QNetworkReply* reply, bool takeover, std::uint64_t generation,
                             const QElapsedTimer& elapsed);
    bool is_cancelled_ticket_reply(QNetworkReply* reply) const;

    void send_operation_authorization(const core::UserSession& session, const core::DeviceSummary& device,
                                      const std::string& route_address, PlanCallback callback,
                                      std::function<void()> on_claimed);
    void drive_device_operation(const std::string& rent_id, bool first_step, ResultCallback callback);
    void start_device_operation(std::optional<core::RealtimePlan> plan, const std::string& error,
                                const std::string& rent_id, const QString& operation_id, bool first_step,
                                ResultCallback callback);
    void handle_device_operation_reply(QNetworkReply* reply, const std::string& rent_id, const QString& operation_id,
                                       bool first_step, const ResultCallback& callback);

    InventoryEntry& inventory_entry(const core::UserSession& session);
    void finish_inventory_load(const core::UserSession& session, std::uint64_t generation, InventorySnapshot snapshot,
                               const std::string& request_error);

    std::map<std::string, PendingDeviceOperation> pending_operations_;
    QTimer* operation_timer_ = nullptr;
    std::map<InventoryKey, InventoryEntry> inventory_;
    RtcWarmPoolInterface* warm_pool_ = nullptr;
    QTimer* batch_timer_ = nullptr;
    std::vector<StreamTicketRequest> ticket_queue_;
    bool batch_hold_ = false;
    std::map<QNetworkReply*, RequestList> batch_replies_;
    std::uint64_t realtime_generation_ = 0;
    std::set<std::string> tracked_devices_;
    std::map<std::string, std::uint64_t> device_generations_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<bool>> preparations_;
    DiagnosticNetwork* network_ = nullptr;
    QUrl install_tasks_url_;
    std::function<void(const core::ApiError&)> session_error_handler_;
    std::function<void()> screen_takeover_handler_;
    bool realtime_active_ = true;
    std::string cloud_server_;
    bool cloud_server_known_ = false;
};

// "X-Client-Name": the system's display name, every byte but ASCII
// letters, digits and "-._~" percent-encoded.
QByteArray client_name_header(const QString& pretty_name);
// The sign text of an SMS-code request: seconds since the epoch and four
// characters of the alphabet.
QByteArray make_sms_sign_text(qint64 seconds, const QByteArray& alphabet);

// Calls a callback that may be empty; an empty one drops the result.
template <typename Callback, typename... Args>
void deliver(const Callback& callback, Args&&... args)
{
    if (callback)
        callback(std::forward<Args>(args)...);
}

}  // namespace orvane::transport

Q_DECLARE_METATYPE(std::vector<orvane::core::DeviceSummary>)
