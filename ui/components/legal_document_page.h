#pragma once

#include "ui/components/legal_vector_resource.h"

#include <QWidget>

namespace orvane::ui::components {

// One page of a legal document: keeps the page's compressed drawing list
// until it is first painted, decodes it then (once) and replays it scaled
// to the widget on every paint. A page that cannot be decoded paints white
// with "协议资源无法读取或解析" centred.
class LegalDocumentPage : public QWidget {
    Q_OBJECT
public:
    LegalDocumentPage(const QSize& page_size, const QRectF& page_rect, int fit_mode, const QByteArray& payload,
                      QWidget* parent = nullptr);
    ~LegalDocumentPage() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

    bool drawable() const { return drawable_; }
    // The compressed list is still held (the page was never painted).
    bool holds_payload() const { return !payload_.isEmpty(); }
    int decode_count() const { return decodes_; }
    const LegalVectorResource& resource() const { return resource_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize page_size_;
    QRectF page_rect_;
    int fit_mode_ = 0;
    QByteArray payload_;
    LegalVectorResource resource_;
    bool drawable_ = false;
    int decodes_ = 0;
};

}  // namespace orvane::ui::components
