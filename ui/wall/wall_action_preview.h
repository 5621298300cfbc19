#pragma once

#include <QTimer>
#include <QWidget>

namespace orvane::ui {

// The picture inside the wall's action card: the new-user gift offer or the
// purchase prompt, laid out from the card's width for the densities 5, 10
// and 15. While the card is disabled (a gift claim in progress) the headline
// reads "领取中" with 0 to 3 dots, one more every 300 ms.
class WallActionPreview : public QWidget {
    Q_OBJECT
public:
    WallActionPreview(QWidget* parent, bool purchase);
    ~WallActionPreview() override;

    bool purchase_mode() const { return purchase_; }
    // 5 at construction; 10 and 15 select the denser layouts.
    int density() const { return density_; }
    void set_density(int density);
    int dots() const { return dots_; }
    const QTimer& dots_timer() const { return dots_timer_; }

    // One tick of the dots: 0, 1, 2, 3, 0, ...; repaints.
    void advance_dots();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int density_ = 5;
    const bool purchase_;
    QTimer dots_timer_;
    int dots_ = 0;
};

}  // namespace orvane::ui
