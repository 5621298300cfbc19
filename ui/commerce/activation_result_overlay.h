#pragma once

#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QTableWidget;

namespace orvane::ui {

namespace components {
class Button;
}

// One row per activation code: number, five details (device names, numbers,
// plans, configurations, granted time), the code and its result. Every text
// is shown as plain text.
class ActivationResultList : public QWidget {
    Q_OBJECT
public:
    explicit ActivationResultList(QWidget* parent = nullptr);
    ~ActivationResultList() override;

    // A new table: one row per code, details "—", status "等待中".
    void reset_codes(const QStringList& codes);
    // Exactly five texts; an empty one shows as "—". Out-of-range rows and
    // other counts are ignored.
    void set_row_details(int row, const QStringList& details);
    // state: 0 waiting or in progress, 1 succeeded, 2 already activated,
    // -1 failed or cancelled. With follow the row becomes current and in view.
    void set_row_status(int row, const QString& text, int state, bool follow);

    int row_count() const { return codes_.size(); }
    QString status_text(int row) const { return statuses_.value(row); }
    int state(int row) const { return row >= 0 && row < static_cast<int>(states_.size()) ? states_[row] : 0; }
    QStringList details(int row) const;
    QTableWidget* table() const { return table_; }

private:
    QTableWidget* table_ = nullptr;
    QStringList codes_;
    QStringList statuses_;
    std::vector<int> states_;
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void place_panel();
    void on_action();

    QWidget* panel_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* metadata_ = nullptr;
    std::array<QLabel*, 4> stat_values_ {};
    QProgressBar* progress_ = nullptr;
    ActivationResultList* list_ = nullptr;
    components::Button* action_ = nullptr;
    std::function<void()> handler_;
    bool finished_ = false;
};

}  // namespace orvane::ui
