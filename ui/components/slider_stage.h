#pragma once

#include <QImage>
#include <QWidget>

namespace orvane::ui::components {

// The picture of the slider puzzle: a gradient with a hole at a random spot
// and the piece cut from the same gradient, which the handle drags along x.
// Publishes "targetX", "holeY" and "challengeGeneration".
class SliderStage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPieceSize = 58;
    static constexpr double kRadius = 13;

    explicit SliderStage(QWidget* parent = nullptr);

    // Draws a new target and hole height and puts the piece back at 0.
    void new_challenge();
    void set_piece_x(int x);
    void set_target_x(int x);

    int piece_x() const { return piece_x_; }
    int target_x() const { return target_x_; }
    int puzzle_y() const { return puzzle_y_; }
    // The piece lies within 8 px of its hole.
    bool piece_matches() const { return qAbs(piece_x_ - target_x_) < 9; }

    // The stage's background gradient at `size`: a pure function of it.
    static QImage background(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int max_x() const;
    void move_children();

    QWidget* hole_ = nullptr;
    QWidget* piece_ = nullptr;
    QImage base_image_;
    QImage decorated_image_;
    int target_x_ = 1;
    int puzzle_y_ = 0;
    int piece_x_ = 0;
};

}  // namespace orvane::ui::components
