/*
 * Encodes the text as a QR code and paints its dark modules onto a white square image, or reports
 * through the outcome why there is no image.
 */
#include "ui/commerce/payment_qr.h"

#include <qrcodegen.hpp>

#include <QPainter>

namespace orvane::ui {

PaymentQr draw_payment_qr(const QString& text, int width)
{
    PaymentQr qr;
    try {
        const QByteArray utf8 = text.toUtf8();
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        qr.modules = code.getSize();
        // The 8 is four quiet modules on each side. A width of 200 with 29 modules gives 200 / 37
        // = 5 pixels per module and an offset of (200 - 145) / 2 = 27.
        qr.module_px = width / (qr.modules + 8);
        if (qr.module_px == 0) {
            qr.outcome = PaymentQr::ModulesTooSmall;
            return qr;
        }
        qr.offset = (width - qr.module_px * qr.modules) / 2;
        qr.image = QImage(width, width, QImage::Format_RGB32);
        qr.image.fill(Qt::white);
        QPainter painter(&qr.image);
        for (int y = 0; y < qr.modules; ++y) {
            for (int x = 0; x < qr.modules; ++x) {
                if (code.getModule(x, y))
                    painter.fillRect(qr.offset + qr.module_px * x, qr.offset + qr.module_px * y, qr.module_px,
                                     qr.module_px, Qt::black);
            }
        }
    } catch (const qrcodegen::data_too_long&) {
        // Starts from a fresh result, so a failure carries no image or sizes.
        qr = PaymentQr();
        qr.outcome = PaymentQr::TooLong;
    }
    return qr;
}

}  // namespace orvane::ui
