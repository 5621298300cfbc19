#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace orvane::ui {

class UpdateSplashCard;

// The small always-on-top window that stands on screen while one program
// hands over to another during an update: a white card with a spinning arc,
// "正在重启，请稍候", the product name and the version being installed. It
// animates from construction on and reports its first painted frame once.
// Object name "updateSplash"; dynamic properties "paintCount" (card paints
// so far) and "animationFrame" (the last angle the card reported).
class UpdateSplash : public QWidget {
    Q_OBJECT
public:
    // `previous` may be empty: the card then shows only "v<version>".
    UpdateSplash(const QString& version, const QString& previous, QWidget* parent = nullptr);
    // The previous version is the program's own.
    explicit UpdateSplash(const QString& version, QWidget* parent = nullptr);
    ~UpdateSplash() override;

    // Runs once, from the event loop, after the first card paint; set it
    // before show(). An empty function clears it; one set after that moment
    // never runs.
    void set_first_frame_callback(std::function<void()> callback);

    QWidget* card() const;
    // "v<previous> → v<version>", or "v<version>" without a previous one.
    QString version_text() const;

private:
    void on_card_painted(double frame);

    UpdateSplashCard* card_ = nullptr;
    QTimer repaint_timer_;
    QElapsedTimer clock_;
    std::function<void()> first_frame_;
    int paint_count_ = 0;
};

}  // namespace orvane::ui
