/*
 * Shows one page as a widget whose height follows its width. The compressed payload is held until
 * the first paint, which decodes it, drops it and from then on replays the decoded operations.
 * Until that paint, drawable_ merely says that a payload was given.
 */
#include "ui/components/legal_document_page.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace orvane::ui::components {

namespace {

constexpr int kHintWidth = 1109;

int scaled_height(int width, const QSize& page)
{
    if (page.width() <= 0)
        return 0;
    // A 595 x 842 page at width 1109 gets 1109 * 842 / 595 = 1569.4, so 1569. Going through double
    // keeps the product from overflowing int.
    return int(std::lround(double(width) * page.height() / page.width()));
}

}  // namespace

LegalDocumentPage::LegalDocumentPage(const QSize& page_size, const QRectF& page_rect, int fit_mode,
                                     const QByteArray& payload, QWidget* parent)
    : QWidget(parent), page_size_(page_size), page_rect_(page_rect), fit_mode_(fit_mode), payload_(payload),
      drawable_(!payload.isEmpty())
{
    setObjectName(QStringLiteral("legalDocumentPage"));
    // Promises Qt that each paint covers the whole exposed area, which is why paintEvent starts
    // with a white fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

LegalDocumentPage::~LegalDocumentPage() = default;

QSize LegalDocumentPage::sizeHint() const
{
    return QSize(kHintWidth, scaled_height(kHintWidth, page_size_));
}

QSize LegalDocumentPage::minimumSizeHint() const
{
    return QSize(0, 0);
}

int LegalDocumentPage::heightForWidth(int width) const
{
    return scaled_height(width, page_size_);
}

bool LegalDocumentPage::hasHeightForWidth() const
{
    return true;
}

void LegalDocumentPage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!payload_.isEmpty()) {
        ++decodes_;
        drawable_ = resource_.load_page(payload_);
        // Released whether or not decoding succeeded, so a bad page is not tried again on the next
        // paint.
        payload_ = QByteArray();
    }
    if (drawable_)
        resource_.draw_page(painter, page_rect_, fit_mode_, QRectF(rect()), QRectF(event->rect()));
    else
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("协议资源无法读取或解析"));
}

}  // namespace orvane::ui::components
