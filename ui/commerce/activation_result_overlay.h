#pragma once

#include <QList>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QLabel;
class QScrollArea;

namespace orvane::ui {

namespace components {
class Button;
class ParagraphLabel;
class ScrollRail;
}  // namespace components

class ResultProgress;

// One row per activation code: number, five details (device names, numbers,
// plans, configurations, granted time), the code and its result. Rows are
// made 25 per event-loop pass, so thousands of codes keep the window
// responsive; every cell is placed by hand and shows plain text.
class ActivationResultList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 8;
    static constexpr int kRowsPerPass = 25;

    explicit ActivationResultList(QWidget* parent = nullptr);
    ~ActivationResultList() override;

    // A new table: one row per code, details "—", status "等待中".
    void reset_codes(const QStringList& codes);
    // Exactly five texts; an empty one shows as "—". Out-of-range rows and
    // other counts are ignored.
    void set_row_details(int row, const QStringList& details);
    // state: 0 waiting or in progress, 1 succeeded, 2 already activated,
    // -1 failed or cancelled. With follow the row is kept in view.
    void set_row_status(int row, const QString& text, int state, bool follow);

    int row_count() const { return codes_.size(); }
    int created_count() const { return static_cast<int>(rows_.size()); }
    QString status_text(int row) const { return statuses_.value(row); }
    int state(int row) const { return row >= 0 && row < static_cast<int>(states_.size()) ? states_[row] : 0; }
    QStringList details(int row) const { return details_.value(row); }
    // A created row and its cells (null before the row exists).
    QWidget* row_widget(int row) const;
    QLabel* cell(int row, int column) const;
    QLabel* header_cell(int column) const { return header_cells_[column]; }
    QWidget* header() const { return header_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QWidget* body() const { return body_; }
    // Width of the result column in pixels: at least 76 design px, wide
    // enough for the longest result.
    double status_width() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QWidget* widget = nullptr;
        std::array<QLabel*, kColumns> cells {};
    };

    void create_row_batch();
    void apply_row_details(int row);
    void apply_row_status(int row);
    void layout_rows();
    void follow_focus();
    double status_advance(const QString& text) const;
    void refresh_status_width();

    QWidget* header_strip_ = nullptr;
    QWidget* header_ = nullptr;
    std::array<QLabel*, kColumns> header_cells_ {};
    QScrollArea* scroll_ = nullptr;
    components::ScrollRail* rail_ = nullptr;
    QWidget* body_ = nullptr;
    QTimer batch_timer_;
    QStringList codes_;
    QList<QStringList> details_;
    QStringList statuses_;
    std::vector<int> states_;
    std::vector<double> status_advances_;
    double widest_status_ = 0.0;
    std::vector<Row> rows_;
    int focus_row_ = -1;
    int header_height_ = 0;
    double header_line_height_ = 0.0;
};

// The veil with a centred panel that shows a batch of activation codes:
// title, metadata line, four figures, progress bar, the result list and one
// button that cancels while running and closes once finished.
class ActivationResultOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ActivationResultOverlay(QWidget* parent);
    ~ActivationResultOverlay() override;

    void set_action_handler(std::function<void()> handler);
    void set_finished(bool finished);
    void set_metadata_status(const QString& text);
    // Arguments in this order; shown as total, succeeded, already, failed.
    void set_stats(int total, int succeeded, int failed, int already);
    void set_progress(int percent);
    ActivationResultList* result_list() const { return list_; }

    bool finished() const { return finished_; }
    components::Button* action_button() const { return action_; }
    QWidget* panel() const { return panel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place_panel();
    void on_action();

    QWidget* panel_ = nullptr;
    QLabel* title_ = nullptr;
    components::ParagraphLabel* metadata_ = nullptr;
    std::array<QLabel*, 4> stat_values_ {};
    ResultProgress* progress_ = nullptr;
    ActivationResultList* list_ = nullptr;
    components::Button* action_ = nullptr;
    std::function<void()> handler_;
    bool finished_ = false;
};

}  // namespace orvane::ui
