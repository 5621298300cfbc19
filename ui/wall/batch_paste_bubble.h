#pragma once

#include <QLabel>

namespace orvane::ui::components {

// The batch-paste dialog's warning bubble: red text on a white speech
// bubble whose tail points down at the start button near its right end.
class BatchPasteBubble : public QLabel {
    Q_OBJECT
public:
    explicit BatchPasteBubble(QWidget* parent = nullptr);
    BatchPasteBubble(const QString& text, QWidget* parent);
    ~BatchPasteBubble() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui::components
