#pragma once

#include "core/purchase_catalogue.h"

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QRawFont;

// The pure rules of the purchase page: prices from the service's quantity
// tiers and the texts of options and cards.
namespace orvane::ui {

// The unit price for `quantity` devices, or -1 when no tier applies. A tier
// key is "a~b" (or with the full-width tilde) for a up to but not including
// b, or "a" for a and more; any other key never applies. The tier with the
// largest lower bound wins, the earlier one on a tie.
double tier_unit_price(const std::vector<std::pair<std::string, double>>& tiers, int quantity);

// A count of days in its shortest form (30, 7.5).
QString days_text(double days);
// "1 年", "1 个月" or "%1 天".
QString duration_text(double days);
// "安卓%1 %2" with the system's version and its plan's hardware, or "安卓%1"
// when the plan has none.
QString android_option_text(const core::PurchaseSystem& system, const std::vector<core::PurchaseVip>& vips);
// "¥" and the amount with two decimals, or "—" for a negative amount.
QString price_text(double amount);
// "¥" and the amount with two decimals, whatever its sign.
QString amount_text(double amount);

// "%1 天" counting every started day of `seconds` left, or "已过期".
QString renewal_remaining_text(qint64 seconds);

// Item columns 0, 2, 4, … of equal stretch with `gap` px between them.
void configure_choice_grid(QGridLayout* grid, int columns, int gap);

// The line-break segments of `text` (each keeps its trailing spaces).
QStringList line_break_segments(const QString& text);
// The advance of the widest segment, trimmed.
double widest_segment_advance(const QRawFont& font, const QString& text);

}  // namespace orvane::ui
