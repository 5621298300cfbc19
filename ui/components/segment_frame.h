#pragma once

#include <QFrame>

namespace orvane::ui::components {

// The white frame behind a row of segments.
class SegmentFrame : public QFrame {
    Q_OBJECT
public:
    explicit SegmentFrame(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~SegmentFrame() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui::components
