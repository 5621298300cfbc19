#pragma once

#include <QImage>
#include <QString>

namespace orvane::ui {

// A payment link drawn as a QR code (error correction M) into a square of
// `width` pixels: whole-pixel modules, at least four white modules of quiet
// zone on every side, the symbol centred.
struct PaymentQr {
    enum Outcome { Drawn, ModulesTooSmall, TooLong };
    Outcome outcome = Drawn;
    QImage image;     // white, dark modules black; null unless drawn
    int modules = 0;  // modules per side
    int module_px = 0;
    int offset = 0;   // of the first module, both axes
};

PaymentQr draw_payment_qr(const QString& text, int width);

}  // namespace orvane::ui
