/*
 * Tests the home status bar of the shell (system name, processor, memory, graphics and network
 * gauges) and the background thread that feeds it. A scripted counter source stands in for the
 * machine's counters: set_reading stores the next sample in g_counters, the gauge thread picks it
 * up in collect, and the tests poll the labels until the figure shows. The gauge source belongs to
 * the process rather than to one shell, so counters carry over between tests and are compared with
 * values taken at a test's start. The quit test stops that shared thread and therefore has to stay
 * last.
 */
#include "ui/shell/app_shell.h"

#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/components/design_px.h"
#include "ui/shell/home_metrics.h"
#include "ui/shell/home_status_widgets.h"
#include "ui/shell/quit_application.h"
#include "ui/shell/shell_account_state.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace orvane;
using orvane::test::standin;
using orvane::test::wait_until;
using ui::AppShell;
namespace components = orvane::ui::components;

namespace {

// Counters the tests script: the next reading, how long a collect takes and
// which threads collected.
struct FixtureCounters {
    // Guards next, readable and sleep_ms, which the test thread writes while the gauge thread
    // reads them. The atomics below are used without it.
    QMutex mutex;
    sys::CounterSample next;
    bool readable = true;
    int sleep_ms = 0;
    // Counts the sources built by the factory, so a test can tell a reused source from a second
    // one.
    std::atomic<int> made{0};
    std::atomic<int> collects{0};
    // True for the whole of a collect, its scripted sleep included; the quit test uses it to catch
    // the worker in the middle of a sample.
    std::atomic<bool> inside{false};
    // Sticky: it is set once a collect runs on the UI thread and is not cleared again, so a single
    // wrong call is enough to fail the check.
    std::atomic<bool> on_ui_thread{false};
    QThread* ui_thread = nullptr;
};
FixtureCounters g_counters;

class ScriptedSource : public sys::CounterSource {
public:
    // Copies the script under the lock but sleeps after releasing it, so a slow sample doesn't
    // hold up set_reading on the UI thread. The return value tells the caller whether the sample
    // counts.
    bool collect(sys::CounterSample* sample) override
    {
        g_counters.inside = true;
        if (QThread::currentThread() == g_counters.ui_thread)
            g_counters.on_ui_thread = true;
        int sleep_ms = 0;
        bool readable = false;
        {
            QMutexLocker lock(&g_counters.mutex);
            *sample = g_counters.next;
            sleep_ms = g_counters.sleep_ms;
            readable = g_counters.readable;
        }
        if (sleep_ms > 0)
            QThread::msleep(sleep_ms);
        // Counted after the sleep, so a rise means that a collect has got its sample and is about
        // to return.
        ++g_counters.collects;
        g_counters.inside = false;
        return readable;
    }
};

class CountersEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Remembers the thread the tests run on, which collect compares with its own.
        g_counters.ui_thread = QThread::currentThread();
        // Has to be in place before a shell asks for a gauge source, or that source would be built
        // without the scripted counters.
        ui::set_home_counter_source_factory([] {
            ++g_counters.made;
            return std::make_unique<ScriptedSource>();
        });
    }
};

const auto* const api_env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);
const auto* const counters_env = orvane::test::add_file_environment(__FILE__, new CountersEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};

// The real page factories with one exception: the update service is replaced by one whose start
// and check do nothing, so no update check runs during these tests.
ui::ShellPageFactories quiet_factories()
{
    ui::ShellPageFactories f = ui::ShellPageFactories::real();
    f.update_service = [](QObject* owner) {
        struct Idle : update::UpdateService {
            using UpdateService::UpdateService;
            void start() override {}
            void check_now() override {}
        };
        return new Idle(owner);
    };
    return f;
}

// Replaces sample, result and delay under one lock, so a collect can't mix old and new values. The
// defaults matter: a call with only a sample also ends an earlier scripted failure or delay.
void set_reading(const sys::CounterSample& sample, bool readable = true, int sleep_ms = 0)
{
    QMutexLocker lock(&g_counters.mutex);
    g_counters.next = sample;
    g_counters.readable = readable;
    g_counters.sleep_ms = sleep_ms;
}

class HomeStatusBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"announcement", ""}});
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        api_ = std::make_unique<transport::RealApiClient>();
        // Drops the reading, failure or delay left by the previous test; with an empty sample the
        // scripted gauges have no figure to show.
        set_reading({});
    }
    void TearDown() override
    {
        // The shell holds a plain pointer to the API client, so it goes first. The log capture
        // ends last and still records what both destructors print.
        shell_.reset();
        api_.reset();
        qInstallMessageHandler(nullptr);
    }

    AppShell* make_shell()
    {
        shell_ = std::make_unique<AppShell>(&account_, api_.get(), kSession, nullptr, nullptr, nullptr, nullptr,
                                            quiet_factories());
        shell_->resize(1400, 900);
        shell_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shell_.get()));
        return shell_.get();
    }

    // The gauge widgets of the centred row, in order.
    QList<QWidget*> row_items() const
    {
        QList<QWidget*> items;
        auto* metrics = shell_->status_bar()->findChild<QWidget*>("homeMetrics");
        for (int i = 0; i < metrics->layout()->count(); ++i)
            items << metrics->layout()->itemAt(i)->widget();
        return items;
    }

    // Counts in row order: item 0 is the system name, then 1 processor, 2 memory, 3 graphics and 4
    // network.
    QLabel* gauge_value(int gauge) const { return row_items().at(gauge)->findChild<QLabel*>("homeMetricValue"); }

    // The unrounded left edge: the whole-pixel position plus the fraction kept in the homeCssLeft
    // property, so 100 and 0.4 give 100.4.
    static double exact_left(QWidget* w) { return w->geometry().left() + w->property("homeCssLeft").toDouble(); }

    ui::ShellAccountState account_;
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<AppShell> shell_;
};

// Builds a sample in which an omitted figure is absent rather than zero; the cases below expect no
// entry for an absent figure.
sys::CounterSample reading(std::optional<double> cpu, std::vector<std::pair<std::string, double>> gpu = {},
                           std::optional<double> rx = {}, std::optional<double> tx = {})
{
    sys::CounterSample s;
    s.processor_percent = cpu;
    s.gpu_engines = std::move(gpu);
    s.received_per_second = rx;
    s.sent_per_second = tx;
    return s;
}

TEST(HomeMetricsReadings, FiguresFromOneReading)
{
    struct Case {
        sys::CounterSample sample;
        QVariantMap expected;
    };
    // Processor figures are rounded and kept within 0 to 100: 99.5 gives 100, 41.49 gives 41 and
    // -3 gives 0. Graphics items add up per engine type and the busiest type wins: 3D is 30 + 25 =
    // 55, ahead of Copy at 40. An item without an engine type still yields 0. Network rates are
    // divided by 1048576, so 1572864 received is 1.5, and both directions must be present.
    const Case cases[] = {
        {reading(100.4), {{"cpu", 100}}},
        {reading(99.5), {{"cpu", 100}}},
        {reading(-3), {{"cpu", 0}}},
        {reading(41.49), {{"cpu", 41}}},
        {reading({}, {{"pid_1_eng_0_engtype_3D", 30}, {"pid_2_eng_0_engtype_3D", 25}, {"pid_1_eng_1_engtype_Copy", 40}}),
         {{"gpu", 55}}},
        {reading({}, {{"engtype_card0", 37}}), {{"gpu", 37}}},
        {reading({}, {{"no engine name", 80}}), {{"gpu", 0}}},
        {reading({}, {}, 1572864, 524288), {{"network", QStringLiteral("↑ 0.5 · ↓ 1.5 MB/s")}}},
        {reading({}, {}, 1572864, {}), {}},
        {reading({}), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::metrics_from_sample(c.sample), c.expected) << c.expected.keys().join(',').toStdString();

    sys::MemoryStatus memory;
    // The text shows used over total: 16 GB less the 6 GB available gives 10.0.
    memory.total_bytes = 16ull << 30;
    memory.available_bytes = 6ull << 30;
    EXPECT_EQ(ui::memory_gauge_text(memory), "10.0/16.0 GB");
}

TEST(HomeMetricsReadings, SystemName)
{
    // Windows 11 also reports version "10", so the build number decides: 22000 is Win11 and 19045
    // is still Win10. Other systems get a capitalised name with their version.
    EXPECT_EQ(ui::system_name_text("windows", "10", 22000), "Win11");
    EXPECT_EQ(ui::system_name_text("windows", "10", 19045), "Win10");
    EXPECT_EQ(ui::system_name_text("debian", "12", 0), "Debian 12");
}

TEST_F(HomeStatusBarTest, LayoutOnTheRenderedBar)
{
    AppShell* shell = make_shell();
    QWidget* bar = shell->status_bar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->height(), 43);
    EXPECT_EQ(bar->width(), shell->width());
    EXPECT_EQ(bar->layout()->contentsMargins(), QMargins(24, 1, 24, 0));

    const QList<QWidget*> items = row_items();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->objectName(), "homeSystemName");
    EXPECT_EQ(static_cast<QLabel*>(items[0])->text(),
              ui::system_name_text(QSysInfo::productType(), QSysInfo::productVersion(), 0));
    const char* titles[] = {"CPU", "内存", "GPU", "网络"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(items[i + 1]->findChild<QLabel*>("homeMetricTitle")->text(), QString::fromUtf8(titles[i]));
    const int widths[] = {48, 111, 48};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gauge_value(i + 1)->text(), "—");
        EXPECT_EQ(gauge_value(i + 1)->width(), widths[i]);
    }
    EXPECT_EQ(items[4]->width(), 180);
    EXPECT_EQ(gauge_value(4)->text(), "—");

    // Items sit at their exact design positions: 20 between row items, 6
    // inside a gauge, whatever the whole-pixel rectangles.
    const double row_gap = components::scale_design_px(20);
    // Compares unrounded edges, hence the tiny tolerance. The item's width comes from the layout's
    // own calculation because the widget's rectangle is already rounded to whole pixels.
    for (int i = 1; i < 4; ++i) {
        const double right = exact_left(items[i - 1]) + ui::HomeStatusLayout::item_width(
                                                            items[i - 1]->parentWidget()->layout()->itemAt(i - 1));
        EXPECT_NEAR(exact_left(items[i]) - right, row_gap, 1e-6) << i;
        EXPECT_GE(items[i]->property("homeCssLeft").toDouble(), 0);
        EXPECT_LT(items[i]->property("homeCssLeft").toDouble(), 1);
    }
    QWidget* cpu = items[1];
    auto* title = cpu->findChild<QLabel*>("homeMetricTitle");
    auto* meter = cpu->findChild<QProgressBar*>("homeMetricBar");
    // Measures to the end of the text, not of the label's rectangle. The meter's left edge is a
    // whole pixel, so the gap may be off by up to one.
    const double title_right = exact_left(title) + static_cast<ui::HomeStatusLabel*>(title)->text_advance();
    EXPECT_NEAR(meter->geometry().left() - title_right, components::scale_design_px(6), 1.0);
    EXPECT_EQ(meter->maximum(), 100);

    auto* version = bar->findChild<QLabel*>("homeAppVersion");
    EXPECT_EQ(version->text(), "v" + QCoreApplication::applicationVersion());
    // QRect::right() is left + width - 1, which accounts for the extra 1 beside the margin of 24.
    EXPECT_EQ(version->geometry().right(), bar->width() - 24 - 1);

    // The system name is painted: its rectangle holds grey text pixels on white.
    const QImage image = bar->grab().toImage();
    // The label's geometry is relative to its parent; adding the parent's offset within the bar
    // turns it into bar coordinates.
    const QRect name_rect = items[0]->geometry().translated(items[0]->mapTo(bar, QPoint()) - items[0]->pos());
    int inked = 0;
    for (int y = name_rect.top(); y <= name_rect.bottom(); ++y) {
        // The grabbed image can be larger than the widget on a scaled display, so each coordinate
        // is scaled: at 150 %, x = 100 reads pixel 150.
        for (int x = name_rect.left(); x <= name_rect.right(); ++x)
            inked += qGray(image.pixel(x * image.width() / bar->width(), y * image.height() / bar->height())) < 235;
    }
    EXPECT_GT(inked, 10);
}

TEST_F(HomeStatusBarTest, GaugesFollowTheGaugeThread)
{
    const int made_before = g_counters.made;
    const int collects_before = g_counters.collects;
    make_shell();
    set_reading(reading(100.4, {}, 1572864, 524288));
    ASSERT_TRUE(wait_until([&] { return gauge_value(1)->text() == "100%"; }, 6000));
    EXPECT_EQ(gauge_value(4)->text(), "↑ 0.5 · ↓ 1.5 MB/s");
    // No graphics items: "—" stays while the processor gauge updates.
    EXPECT_EQ(gauge_value(3)->text(), "—");
    EXPECT_EQ(row_items()[1]->findChild<QProgressBar*>()->value(), 100);
    EXPECT_FALSE(g_counters.on_ui_thread);
    EXPECT_GT(g_counters.collects, collects_before);

    // An unreadable step changes nothing; graphics figures arrive later.
    set_reading(reading(3), false);
    const int collects = g_counters.collects;
    ASSERT_TRUE(wait_until([&] { return g_counters.collects > collects; }, 6000));
    // Delivers updates still waiting for the UI thread; without this an unchanged label could
    // merely mean that the update had not arrived.
    QCoreApplication::processEvents();
    EXPECT_EQ(gauge_value(1)->text(), "100%");
    set_reading(reading(3, {{"x_engtype_3D", 30}, {"y_engtype_3D", 25}, {"z_engtype_Copy", 40}}));
    ASSERT_TRUE(wait_until([&] { return gauge_value(3)->text() == "55%"; }, 6000));
    EXPECT_EQ(gauge_value(1)->text(), "3%");

    // The painted chunk of the processor bar covers about 3% of its width.
    auto* bar = row_items()[1]->findChild<QProgressBar*>();
    const QImage image = bar->grab().toImage();
    const int y = image.height() / 2;
    // The left edge lies inside the 3 % chunk and shows the fill colour, while the middle shows
    // the empty track.
    EXPECT_EQ(QColor(image.pixel(0, y)).name(), "#cfcfcf");
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, y)).name(), "#f0f0f0");

    // A second shell reuses the running source.
    ui::HomeMetricsSource* source = ui::home_metrics_source();
    shell_.reset();
    make_shell();
    EXPECT_EQ(ui::home_metrics_source(), source);
    // Zero if an earlier test already started the source, one if this test did; the second shell
    // must not add another.
    EXPECT_LE(g_counters.made - made_before, 1);
}

TEST_F(HomeStatusBarTest, FirstMemoryFigureAfterTwoSeconds)
{
    QElapsedTimer since;
    // Started before the shell is built, so the measured time can't be shorter than the real wait.
    // The 1900 ms limit leaves a little slack below two seconds.
    since.start();
    make_shell();
    EXPECT_EQ(gauge_value(2)->text(), "—");
    ASSERT_TRUE(wait_until([&] { return gauge_value(2)->text() != "—"; }, 6000));
    EXPECT_GE(since.elapsed(), 1900);
    // The script supplies no memory figure, so only the shape of the text can be checked.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d/\\d+\\.\\d GB$").match(gauge_value(2)->text()).hasMatch())
        << gauge_value(2)->text().toStdString();
}

// Runs the event loop like the client does, quitting through
// quit_application; counts the 10 ms ticks seen while the worker was still
// inside a sample.
int quit_through_event_loop()
{
    int ticks_while_sampling = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks_while_sampling += g_counters.inside ? 1 : 0; });
    ticker.start();
    // Posted rather than called directly, so that quitting begins once the event loop below is
    // running.
    QTimer::singleShot(0, [] { ui::quit_application(); });
    QCoreApplication::exec();
    return ticks_while_sampling;
}

// Runs last: it stops the process's gauge thread.
TEST_F(HomeStatusBarTest, QuitWaitsForTheGaugeThreadWithoutBlocking)
{
    make_shell();
    // Each collect now lasts 500 ms, room for about fifty 10 ms ticks. Requiring five tolerates a
    // slow machine yet fails if quitting blocks the UI thread.
    set_reading(reading(50), true, 500);
    // Quitting has to start while a sample is under way, otherwise there would be nothing to wait
    // for.
    ASSERT_TRUE(wait_until([] { return g_counters.inside.load(); }, 6000));
    const int ticks = quit_through_event_loop();
    EXPECT_GE(ticks, 5);
    EXPECT_FALSE(g_counters.inside);
    const QStringList lines = orvane::test::logged("[metrics] async shutdown");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "[metrics] async shutdown requested");
    EXPECT_TRUE(lines[1].startsWith("[metrics] async shutdown completed elapsed_ms= ")) << lines[1].toStdString();
    ASSERT_TRUE(ui::home_metrics_source());
    // After an orderly quit the stopped source still exists and reports itself finished.
    EXPECT_TRUE(ui::home_metrics_source()->finished());

    // A shell built after that gets a running source again.
    ui::HomeMetricsSource* stopped = ui::home_metrics_source();
    // Also resets the delay to 0, so the new source isn't slowed by the 500 ms above.
    set_reading(reading(7));
    make_shell();
    EXPECT_NE(ui::home_metrics_source(), stopped);
    ASSERT_TRUE(wait_until([&] { return gauge_value(1)->text() == "7%"; }, 6000));

    // Deleting the running source (as the application object does) joins
    // the thread.
    orvane::test::clear_log();
    // The shell built above is still alive here, so the source goes before the widgets that show
    // its figures.
    delete ui::home_metrics_source();
    EXPECT_EQ(orvane::test::logged("[metrics] worker stopped elapsed_ms= ").size(), 1);

    // Without a source the client quits at once.
    orvane::test::clear_log();
    quit_through_event_loop();
    // No shutdown lines at all: with no source, quitting skips the wait for the thread.
    EXPECT_TRUE(orvane::test::logged("[metrics]").isEmpty());
}

}  // namespace
