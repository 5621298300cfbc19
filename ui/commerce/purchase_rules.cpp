/*
 * Holds the calculations and wording behind the purchase page. tier_unit_price picks a price and
 * the text functions turn prices, days and plans into labels; an unknown price travels as a
 * negative number until price_text shows it as a dash. Hardware wording comes from
 * renew_configuration_label, so purchase and renewal describe a plan alike. The last functions
 * space a choice grid and measure text for it.
 */
#include "ui/commerce/purchase_rules.h"

#include "ui/commerce/renew_page.h"
#include "ui/components/raw_text.h"

#include <QGridLayout>
#include <QRawFont>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace orvane::ui {

double tier_unit_price(const std::vector<std::pair<std::string, double>>& tiers, int quantity)
{
    double result = -1.0;
    // Starting below zero lets a tier from 0 win, while a negative lower bound never does.
    int best_lower = -1;
    for (const auto& [key, price] : tiers) {
        const QString range = QString::fromStdString(key);
        const QChar separator = range.contains(QLatin1Char('~')) ? QChar(QLatin1Char('~')) : QChar(0xFF5E);
        const QStringList parts = range.split(separator, Qt::KeepEmptyParts);
        if (parts.size() > 2)
            continue;
        bool ok = false;
        const int lower = parts[0].toInt(&ok, 10);
        if (!ok)
            continue;
        // With "1~10" at 30 and "10" at 25, quantity 10 fails the first key (10 >= 10) and gets
        // 25.
        if (parts.size() == 2) {
            const int upper = parts[1].toInt(&ok, 10);
            if (!ok || quantity >= upper)
                continue;
        }
        if (quantity < lower)
            continue;
        if (lower > best_lower) {
            best_lower = lower;
            result = price;
        }
    }
    return result;
}

QString days_text(double days)
{
    return QString::number(days, 'g', 6);
}

QString duration_text(double days)
{
    if (days == 365)
        return QStringLiteral("1 年");
    if (days == 30)
        return QStringLiteral("1 个月");
    return QStringLiteral("%1 天").arg(days_text(days));
}

QString android_option_text(const core::PurchaseSystem& system, const std::vector<core::PurchaseVip>& vips)
{
    const auto vip = std::find_if(vips.begin(), vips.end(),
                                  [&](const core::PurchaseVip& v) { return v.id == system.plan_id; });
    const QString hardware = vip == vips.end() ? QString() : renew_configuration_label(vip->device_json);
    const QString version = QString::fromStdString(system.android_version);
    return hardware.isEmpty() ? QStringLiteral("安卓") + version : QStringLiteral("安卓%1 %2").arg(version, hardware);
}

QString renewal_remaining_text(qint64 seconds)
{
    // Adding 86399 rounds up: 1 s and 86400 s both give 1 day, 86401 s gives 2.
    return seconds > 0 ? QStringLiteral("%1 天").arg((seconds + 86399) / 86400) : QStringLiteral("已过期");
}

QString amount_text(double amount)
{
    return QStringLiteral("¥%1").arg(amount, 0, 'f', 2);
}

QString price_text(double amount)
{
    return amount < 0 ? QStringLiteral("—") : QStringLiteral("¥") + QString::number(amount, 'f', 2);
}

void configure_choice_grid(QGridLayout* grid, int columns, int gap)
{
    // The gaps are real columns, since only item columns should stretch. Three items use columns
    // 0, 2 and 4, with gaps in 1 and 3.
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(gap);
    for (int column = 0; column < columns; ++column) {
        grid->setColumnStretch(column * 2, 1);
        if (column + 1 < columns)
            grid->setColumnMinimumWidth(column * 2 + 1, gap);
    }
}

QStringList line_break_segments(const QString& text)
{
    QStringList segments;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    int start = 0;
    while (finder.toNextBoundary() != -1) {
        const int end = finder.position();
        if (end > start)
            segments << text.mid(start, end - start);
        start = end;
    }
    // Keeps a tail that the finder did not close with a boundary.
    if (start < text.size())
        segments << text.mid(start);
    return segments;
}

double widest_segment_advance(const QRawFont& font, const QString& text)
{
    double widest = 0;
    // A line feed always ends a line, so each paragraph is measured alone. Trimming drops the
    // space a wrapped line would not show.
    for (const QString& paragraph : text.split(QLatin1Char('\n')))
        for (const QString& segment : line_break_segments(paragraph))
            widest = std::max(widest, components::text_advance(font, segment.trimmed()));
    return widest;
}

}  // namespace orvane::ui
