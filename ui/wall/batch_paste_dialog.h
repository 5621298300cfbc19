#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace orvane::ui::components {

class BatchPasteBubble;
class Button;
class FormPanel;
class Input;

// One device a batch paste types into: its id (the key the wall's send path
// looks it up by), nickname and designation.
struct BatchPasteTarget {
    std::string id;
    QString name;
    QString detail;
};

// One pasted line, trimmed, and the segments typed one after another.
struct BatchPasteLine {
    QString text;
    QStringList segments;
};

// The non-empty lines of `text`, each trimmed and cut at every occurrence of
// `separator` (empty segments kept; no cut when the separator is empty).
std::vector<BatchPasteLine> parse_batch_lines(const QString& text, const QString& separator);

// The control messages of one step: Tab down and up before every segment
// but the first, then a paste of the segment unless it is empty.
std::vector<std::string> batch_step_messages(const QStringList& segments, std::size_t segment);

// "批量粘贴": line k of the pasted text goes to the k-th target, segment by
// segment with Tab between them, one step in flight at a time through the
// send operation; each row reports its outcome. A top-level window of its
// own (not modal, deleted on close); the owner's destruction closes it.
//
// Every step completion and every scheduled step carries the run id it
// belongs to: a re-parse, a new run, closing and destruction each move the
// id on, so anything late is dropped. Logs carry counts only, never the
// pasted text (segments are often passwords).
class BatchPasteDialog : public QDialog {
    Q_OBJECT
public:
    using Completion = std::function<void(QString)>;
    using SendMessages =
        std::function<void(const BatchPasteTarget&, const std::vector<std::string>&, Completion)>;
    // (content label, status label) of one target row.
    using RowLabels = std::pair<QLabel*, QLabel*>;

    BatchPasteDialog(QObject* owner, std::vector<BatchPasteTarget> targets, SendMessages send_messages);
    ~BatchPasteDialog() override;

    // Called when a run has gone through every target.
    void set_run_finished(std::function<void()> finished) { run_finished_ = std::move(finished); }

    // Re-parses the input and refreshes the table, counts, hint, bubble and
    // start button (the input's and the separator's changes run it while idle).
    void refresh_rows();
    void start_run();
    void run_step();
    // Completes one step of `dialog`'s run `run`: empty `error` is success.
    static void finish_step(QPointer<BatchPasteDialog> dialog, std::uint64_t run, const QString& error);
    // Puts the mismatch bubble above the start button's right end.
    void place_bubble();

    const std::vector<BatchPasteTarget>& targets() const { return targets_; }
    const std::vector<BatchPasteLine>& lines() const { return lines_; }
    const std::vector<RowLabels>& row_labels() const { return row_labels_; }
    QPlainTextEdit* input() const { return input_; }
    Input* separator_field() const { return separator_; }
    QLabel* line_count_label() const { return line_count_; }
    QLabel* target_count_label() const { return target_count_; }
    QLabel* hint_label() const { return hint_; }
    BatchPasteBubble* bubble() const { return bubble_; }
    Button* start_button() const { return start_; }
    FormPanel* card() const { return card_; }
    bool running() const { return running_; }
    std::uint64_t run_id() const { return run_id_; }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t failed() const { return failed_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, long* result) override;

private:
    void add_row(int index, const QString& name, const QString& content, bool header);
    QLabel* make_row_label(const QString& text, Qt::TextFormat format, QWidget* parent);
    void frame_window();
    void finish_run();
    void handle_finished();
    void schedule_step();
    void set_status(std::size_t row, const QString& text, const char* colour);
    void set_hint(const QString& text, const char* colour);

    FormPanel* card_ = nullptr;
    std::vector<BatchPasteTarget> targets_;
    SendMessages send_messages_;
    std::function<void()> run_finished_;
    std::vector<BatchPasteLine> lines_;
    std::vector<RowLabels> row_labels_;
    QPlainTextEdit* input_ = nullptr;
    Input* separator_ = nullptr;
    QLabel* line_count_ = nullptr;
    QLabel* target_count_ = nullptr;
    QLabel* hint_ = nullptr;
    BatchPasteBubble* bubble_ = nullptr;
    QWidget* list_body_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    Button* start_ = nullptr;
    std::uint64_t current_target_ = 0;
    std::uint64_t current_segment_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t failed_ = 0;
    std::uint64_t run_id_ = 0;
    std::int64_t logged_rows_ = -1;
    bool logged_enabled_ = false;
    bool running_ = false;
};

}  // namespace orvane::ui::components
