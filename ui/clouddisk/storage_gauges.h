#pragma once

#include <QProgressBar>
#include <QWidget>

#include <cstdint>

namespace orvane::ui {

// The cloud disk's storage ring: how much of the quota is used, in per
// mille, as a dark arc clockwise from 12 o'clock over a light track with the
// percentage in the middle.
class StorageRing : public QWidget {
    Q_OBJECT
public:
    explicit StorageRing(QWidget* parent = nullptr);

    int value() const { return value_; }
    // Per mille; repaints.
    void set_value(int per_mille);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int value_ = 0;
};

// The byte split of the listed files between applications, images and
// documents, as three grey segments with white dividers. The progress
// bar's own value (the quota per mille) is kept but not drawn.
class StorageSplit : public QProgressBar {
    Q_OBJECT
public:
    explicit StorageSplit(QWidget* parent = nullptr);

    void set_totals(std::int64_t apk, std::int64_t img, std::int64_t doc);
    std::int64_t apk_bytes() const { return apk_; }
    std::int64_t img_bytes() const { return img_; }
    std::int64_t doc_bytes() const { return doc_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t apk_ = 0;
    std::int64_t img_ = 0;
    std::int64_t doc_ = 0;
};

// A transfer's progress (0 to 100) as a dark pill over a light one.
class CloudTransferProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit CloudTransferProgressBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui
