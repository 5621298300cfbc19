// The shell's status row: system name, gauges and version.
#include "ui/shell/app_shell.h"

#include "ui/components/design_px.h"
#include "ui/shell/home_metrics.h"
#include "ui/shell/home_status_widgets.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QOperatingSystemVersion>
#include <QScrollArea>
#include <QSysInfo>
#include <QTimer>

namespace orvane::ui {
namespace {

constexpr int kMemoryIntervalMs = 2000;

// The label has no parent yet; adding it to a layout installed on a widget gives it one, so a
// label that is made must also be added.
HomeStatusLabel* make_label(const QString& name, const QString& text)
{
    auto* label = new HomeStatusLabel(text);
    label->setObjectName(name);
    return label;
}

// Works on the widget's own font, so its size is kept while family, weight and hinting are
// replaced.
QFont status_font(QFont font)
{
    font.setFamily(QStringLiteral("Orvane UI"));
    font.setWeight(QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A value label's fixed width: its slot at the design scale, rounded.
int slot_pixels(double slot_width)
{
    // Adding 0.5 before the cast rounds a non-negative product to the nearest pixel: 30.4 becomes
    // 30.9 and gives 30, 30.6 becomes 31.1 and gives 31.
    return int(slot_width * components::kDesignScale + 0.5);
}

}  // namespace

void AppShell::build_status_bar()
{
    status_bar_ = new QWidget;
    status_bar_->setObjectName(QStringLiteral("homeStatusBar"));
    status_bar_->setAttribute(Qt::WA_StyledBackground);
    status_bar_->setFont(status_font(status_bar_->font()));
    status_bar_->setFixedHeight(43);
    auto* grid = new QGridLayout(status_bar_);
    grid->setContentsMargins(24, 1, 24, 0);
    grid->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("homeMetricsScroll"));
    scroll->setStyleSheet(QStringLiteral("#homeMetricsScroll,#homeMetrics {background:white;}"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The metrics widget fills the viewport when there is room; below its minimum width the row
    // scrolls sideways instead of being squeezed.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* metrics = new QWidget;
    metrics->setObjectName(QStringLiteral("homeMetrics"));
    auto* row = new HomeStatusLayout(true, metrics);
    scroll->setWidget(metrics);
    grid->addWidget(scroll, 0, 0);
    // The version in column 1 has no stretch, so extra width goes to the gauges.
    grid->setColumnStretch(0, 1);

    const auto os = QOperatingSystemVersion::current();
    row->addWidget(make_label(QStringLiteral("homeSystemName"),
                              system_name_text(QSysInfo::productType(), QSysInfo::productVersion(), os.microVersion())));
    // apply_metrics() and update_memory_gauge() use these pointers without a null check, so the
    // gauges must be made before either can run.
    std::tie(cpu_gauge_.value, cpu_gauge_.bar) = add_home_metric(row, QStringLiteral("CPU"), 36);
    std::tie(memory_gauge_.value, memory_gauge_.bar) = add_home_metric(row, QStringLiteral("内存"), 84);
    std::tie(gpu_gauge_.value, gpu_gauge_.bar) = add_home_metric(row, QStringLiteral("GPU"), 36);

    auto* network = new QWidget;
    auto* network_row = new HomeStatusLayout(false, network);
    network_row->addWidget(make_label(QStringLiteral("homeMetricTitle"), QStringLiteral("网络")));
    network_value_ = make_label(QStringLiteral("homeMetricValue"), QStringLiteral("—"));
    network_value_->setProperty("homeCssSlotWidth", 136);
    network_row->addWidget(network_value_);
    // The value label has no fixed width here; fixing the whole cell keeps network texts of
    // different lengths from shifting the row.
    network->setFixedWidth(180);
    row->addWidget(network);

    auto* version = make_label(QStringLiteral("homeAppVersion"),
                               QStringLiteral("v%1").arg(QCoreApplication::applicationVersion()));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(version, 0, 1);

    // Runs once the labels are in the widget tree, since findChildren() sees nothing outside it; a
    // label added later would need its font set separately.
    for (QLabel* label : status_bar_->findChildren<QLabel*>())
        label->setFont(status_font(label->font()));

    HomeMetricsSource* source = ensure_home_metrics_source();
    // Queued, so the labels are touched from the event loop of the bar's thread, whichever thread
    // emits the sample. With the bar as context the connection ends when the bar is destroyed.
    connect(source->worker(), &HomeMetricsWorker::sampled, status_bar_,
            [this](const QVariantMap& values) { apply_metrics(values); }, Qt::QueuedConnection);

    auto* memory_timer = new QTimer(status_bar_);
    memory_timer->setInterval(kMemoryIntervalMs);
    connect(memory_timer, &QTimer::timeout, status_bar_, [this] { update_memory_gauge(); });
    // The first tick comes after a full interval; until then the memory gauge keeps its dash and
    // empty bar.
    memory_timer->start();
}

std::pair<QLabel*, QProgressBar*> AppShell::add_home_metric(QBoxLayout* row, const QString& title,
                                                           double slot_width)
{
    auto* gauge = new QWidget;
    auto* layout = new HomeStatusLayout(false, gauge);
    layout->addWidget(make_label(QStringLiteral("homeMetricTitle"), title));
    auto* bar = new HomeMetricBar;
    bar->setObjectName(QStringLiteral("homeMetricBar"));
    bar->setFixedHeight(5);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(bar);
    auto* value = make_label(QStringLiteral("homeMetricValue"), QStringLiteral("—"));
    // The property keeps the unrounded design width, while the fixed width below is in whole
    // pixels.
    value->setProperty("homeCssSlotWidth", slot_width);
    value->setFixedWidth(slot_pixels(slot_width));
    layout->addWidget(value);
    row->addWidget(gauge);
    return {value, bar};
}

// A sample may be partial: a figure whose key is missing keeps its last reading.
void AppShell::apply_metrics(const QVariantMap& values)
{
    const auto show = [&](const QString& key, const Gauge& gauge) {
        const auto found = values.find(key);
        if (found == values.end())
            return;
        // The figure should lie within 0 to 100, because QProgressBar ignores a value outside its
        // range; 37 gives "37%" and a bar at 37.
        const int figure = found->toInt();
        gauge.value->setText(QStringLiteral("%1%").arg(figure));
        gauge.bar->setValue(figure);
    };
    show(QStringLiteral("cpu"), cpu_gauge_);
    show(QStringLiteral("gpu"), gpu_gauge_);
    const auto network = values.find(QStringLiteral("network"));
    if (network != values.end())
        network_value_->setText(network->toString());
}

void AppShell::update_memory_gauge()
{
    const auto status = sys::memory_status();
    // A failed reading leaves the previous figure on screen.
    if (!status)
        return;
    memory_gauge_.value->setText(memory_gauge_text(*status));
    memory_gauge_.bar->setValue(status->load_percent);
}

}  // namespace orvane::ui
