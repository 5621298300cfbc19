// The purchase page's catalogue: tiers, systems and package cards, loaded in
// generations, and the prices and order of the current selection.
#include "ui/commerce/purchase_page.h"

#include "transport/api/real_api_client.h"
#include "ui/commerce/package_card.h"
#include "ui/commerce/package_card_text.h"
#include "ui/commerce/purchase_rules.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/line_label.h"
#include "ui/components/vip_tabs.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <memory>

namespace orvane::ui {

namespace {

// What the system replies of one batch share: one slot per tier entry in
// entry order, the entries still to answer and their errors.
struct SystemBatch {
    // Outer index follows vips_, whatever order the replies arrive in. If entry 1 answers before
    // entry 0, the systems of entry 0 still come first once the slots are flattened.
    std::vector<std::vector<core::PurchaseSystem>> results;
    std::size_t remaining = 0;
    // Keyed by entry id, so select_tier can pick out the failures of one tier while
    // collect_renewal_systems joins them all.
    std::map<int, QString> errors;
};

// An empty vector gives an empty string, which the callers store in package_error_ and read as
// "nothing failed".
QString joined(const std::vector<QString>& texts)
{
    QStringList list;
    for (const QString& text : texts)
        list << text;
    return list.join(QStringLiteral("；"));
}

}  // namespace

// Starts the catalogue over. It empties everything derived from the service, asks for the tier
// entries, and on success hands over to load_package_systems for the systems of each entry.
void PurchasePage::reload_packages()
{
    // Makes system replies that are still under way stale: they compare the generation they were
    // sent with against this counter and drop out.
    ++package_generation_;
    // Has to be set before rebuild_system_options below, which ends in rebuild_package_cards. With
    // candidates_ empty and this flag set, the page shows the loading label and not a "nothing to
    // buy" message.
    packages_loading_ = true;
    package_error_.clear();
    vips_.clear();
    tiers_.clear();
    all_systems_.clear();
    system_errors_.clear();
    candidates_.clear();
    selected_system_ = -1;
    selected_package_ = -1;
    {
        // Keeps the tab bar from announcing a new current tab for every tab removed, at a time
        // when tiers_ is already empty.
        const QSignalBlocker blocker(tabs_);
        while (tabs_->count() > 0)
            tabs_->removeTab(0);
    }
    rebuild_system_options();
    status_->hide();
    status_->setText(QStringLiteral("购买：正在加载真实套餐..."));

    QPointer<PurchasePage> self(this);
    api_->fetch_purchase_vips(session_, [self](std::vector<core::PurchaseVip> vips, std::string error) {
        if (!self)
            return;
        self->packages_loading_ = false;
        if (!error.empty()) {
            self->package_error_ = QString::fromStdString(error);
            // candidates_ is empty here, so this call puts the stored error into the status line
            // and leaves the confirm button disabled.
            self->rebuild_package_cards();
            return;
        }
        self->vips_ = std::move(vips);
        // Cleared a second time because two reloads can overlap. The reply of the first may have
        // filled tiers and tabs since this request was sent, and appending to them would show each
        // tier twice.
        self->tiers_.clear();
        QSignalBlocker blocker(self->tabs_);
        while (self->tabs_->count() > 0)
            self->tabs_->removeTab(0);
        // Entries of exactly the same name share a tier, in first-appearance order.
        for (const core::PurchaseVip& vip : self->vips_) {
            // Compares with the first entry of each tier, as all entries of a tier share its name.
            // Names A, B, A give two tiers, {A, A} and {B}, and two tabs.
            auto tier = std::find_if(self->tiers_.begin(), self->tiers_.end(),
                                     [&](const auto& t) { return t.front().plan_name == vip.plan_name; });
            if (tier != self->tiers_.end()) {
                tier->push_back(vip);
                continue;
            }
            self->tiers_.push_back({vip});
            // One tab is added per new tier, so a tab index is also an index into tiers_;
            // select_tier depends on that. An empty name gets a default caption but still groups
            // by its raw value.
            self->tabs_->addTab(vip.plan_name.empty() ? QStringLiteral("默认套餐") : QString::fromStdString(vip.plan_name));
        }
        // Runs after the grouping, since the size of a tier is final only when all entries have
        // been placed.
        for (std::size_t i = 0; i < self->tiers_.size(); ++i)
            self->tabs_->setTabData(int(i), QStringLiteral("%1 档机型 · 安卓").arg(self->tiers_[i].size()));
        if (self->tiers_.empty()) {
            blocker.unblock();
            self->rebuild_package_cards();
            // Comes after rebuild_package_cards so that this text replaces the one that call has
            // just shown.
            self->show_status(self->mode_ == 1 ? QStringLiteral("请先勾选要续费的设备") : QStringLiteral("暂无可购买套餐"));
            return;
        }
        // Still under the blocker: the systems aren't loaded yet, and the last system reply calls
        // select_tier itself with the current tab.
        self->tabs_->setCurrentIndex(0);
        blocker.unblock();
        self->load_package_systems();
    });
}

// Asks for the systems of every tier entry in parallel and publishes them together when the last
// reply is in. Until then packages_loading_ stays set and the page shows no partial catalogue.
void PurchasePage::load_package_systems()
{
    // Without entries there is nothing to ask for, so the whole catalogue is loaded. That path
    // comes back here only when the service returned at least one entry, so the two methods don't
    // call each other endlessly.
    if (vips_.empty()) {
        reload_packages();
        return;
    }
    // Each request keeps this number. A later reload or load raises the counter, and the replies
    // of this batch then no longer touch the page.
    const int generation = ++package_generation_;
    packages_loading_ = true;
    package_error_.clear();
    all_systems_.clear();
    system_errors_.clear();
    candidates_.clear();
    selected_system_ = -1;
    selected_package_ = -1;
    rebuild_system_options();

    auto batch = std::make_shared<SystemBatch>();
    batch->results.resize(vips_.size());
    // The full count is set before the first request goes out, so the batch can't look finished
    // while requests are still being sent.
    batch->remaining = vips_.size();
    QPointer<PurchasePage> self(this);
    for (std::size_t i = 0; i < vips_.size(); ++i) {
        // A copy, because vips_ may be replaced before the reply arrives.
        const core::PurchaseVip entry = vips_[i];
        api_->fetch_purchase_systems(session_, entry.id, [self, entry, i, batch, generation](
                                                             std::vector<core::PurchaseSystem> systems, std::string error) {
            if (!self || generation != self->package_generation_)
                return;
            // A failed entry still fills its slot and counts down below; otherwise one error would
            // leave the page loading forever.
            if (!error.empty())
                batch->errors[entry.id] = QString::fromStdString(error);
            for (core::PurchaseSystem& system : systems) {
                // The tag by which select_tier later finds the systems of an entry, once all of
                // them lie in the one list all_systems_.
                system.plan_id = entry.id;
                // A level sent by the service wins; the entry's name only fills a gap.
                if (system.plan_level.empty())
                    system.plan_level = entry.plan_name;
            }
            batch->results[i] = std::move(systems);
            if (--batch->remaining > 0)
                return;
            // Must be cleared before the candidates are chosen, since the calls below end in
            // rebuild_package_cards, which draws only the loading label while it is set.
            self->packages_loading_ = false;
            self->system_errors_ = batch->errors;
            for (auto& slot : batch->results)
                for (auto& system : slot)
                    self->all_systems_.push_back(std::move(system));
            // A renewal offers systems of all tiers, a new purchase just those of the open tab.
            if (self->mode_ == 1)
                self->collect_renewal_systems();
            else
                self->select_tier(self->tabs_->currentIndex());
        });
    }
}

// Makes the systems of one tier the candidates and rebuilds options and cards from them. It
// filters what is already loaded and sends no request; an index outside tiers_ changes nothing.
void PurchasePage::select_tier(int index)
{
    if (index < 0 || index >= int(tiers_.size()))
        return;
    candidates_.clear();
    // Old indices point into the previous candidates_ and mean nothing for the new list. With -1
    // the rebuild picks its own default.
    selected_system_ = -1;
    selected_package_ = -1;
    std::vector<QString> errors;
    for (const core::PurchaseVip& entry : tiers_[std::size_t(index)]) {
        const auto error = system_errors_.find(entry.id);
        if (error != system_errors_.end())
            errors.push_back(error->second);
        for (const core::PurchaseSystem& system : all_systems_)
            if (system.plan_id == entry.id)
                candidates_.push_back(system);
    }
    package_error_ = joined(errors);
    // A tier with a failed entry offers nothing.
    if (!package_error_.isEmpty())
        candidates_.clear();
    rebuild_system_options();
}

// The counterpart of select_tier for renewals: all tiers at once, and a single failed entry
// empties the offer.
void PurchasePage::collect_renewal_systems()
{
    // With no entries, package_error_ may hold the failure of the entry request itself, so it is
    // left as it is.
    if (!vips_.empty()) {
        std::vector<QString> errors;
        for (const auto& [id, text] : system_errors_)
            errors.push_back(text);
        package_error_ = joined(errors);
    }
    candidates_ = package_error_.isEmpty() ? all_systems_ : std::vector<core::PurchaseSystem>{};
    selected_system_ = -1;
    selected_package_ = -1;
    rebuild_system_options();
}

// Redraws the system options for candidates_, settles which one is selected, and goes on to the
// package cards, so callers need only this one call after changing the candidates.
void PurchasePage::rebuild_system_options()
{
    clear_grid(option_grid_);
    const int count = int(candidates_.size());
    // Here the devices decide on each rebuild, not an earlier choice. Without a match the
    // selection stays -1 until rebuild_renewal_cards takes the first card's system.
    if (mode_ == 1 && !renewal_ids_.empty()) {
        // The system of the devices to renew, if there is one.
        selected_system_ = -1;
        for (int i = 0; i < count && selected_system_ < 0; ++i)
            if (candidates_[std::size_t(i)].plan_id == renewal_vip_ &&
                candidates_[std::size_t(i)].android_version == renewal_android_)
                selected_system_ = i;
    } else if (selected_system_ < 0 || selected_system_ >= count) {
        // Android 13 first, else the last 9, else the first.
        selected_system_ = count > 0 ? 0 : -1;
        // A selection still in range never gets here, which is how a clicked option survives the
        // rebuild. Versions 9, 10, 9 select index 2; adding a 13 anywhere selects that one; 10 and
        // 12 alone select index 0.
        bool found = false;
        for (int i = 0; i < count && !found; ++i)
            if (candidates_[std::size_t(i)].android_version == "13") {
                selected_system_ = i;
                found = true;
            }
        for (int i = count - 1; i >= 0 && !found; --i)
            if (candidates_[std::size_t(i)].android_version == "9") {
                selected_system_ = i;
                found = true;
            }
    }
    for (int i = 0; i < count; ++i) {
        auto* option = new SystemOption(android_option_text(candidates_[std::size_t(i)], vips_), i == selected_system_,
                                        [this, i] {
                                            if (i == selected_system_)
                                                return;
                                            selected_system_ = i;
                                            // The package index belonged to the other system.
                                            // Resetting it lets rebuild_package_cards start at the
                                            // new system's first package.
                                            selected_package_ = -1;
                                            rebuild_system_options();
                                        },
                                        option_grid_->parentWidget());
        // Four options to a row in every second column, the odd columns serving as gaps: option 5
        // goes to row 1, column 2.
        option_grid_->addWidget(option, i / 4, (i % 4) * 2);
    }
    rebuild_package_cards();
}

// Draws the cards for the current state, or the message that explains their absence. Loading comes
// first, then the renewal offer, then the packages of the selected system.
void PurchasePage::rebuild_package_cards()
{
    if (mode_ == 1) {
        // Set up front because several renewal paths below return with just a message and would
        // otherwise leave the old price and an enabled confirm button.
        package_step_.note->setText(QStringLiteral("价格按每台设备的档位计算（已选 %1 台）").arg(renewal_ids_.size()));
        set_price_text(QStringLiteral("—"));
        confirm_->setEnabled(false);
    }
    clear_grid(card_grid_);
    if (packages_loading_) {
        set_price_text(QStringLiteral("—"));
        confirm_->setEnabled(false);
        auto* loading = new QLabel(QStringLiteral("正在加载套餐…"), package_step_.card);
        loading->setObjectName(QStringLiteral("purchaseCardsLoading"));
        loading->setAlignment(Qt::AlignCenter);
        loading->setMinimumHeight(132);
        // Spans 11 columns, the width of a full row of six cards in columns 0, 2, 4, 6, 8 and 10.
        card_grid_->addWidget(loading, 0, 0, 1, 11);
        return;
    }
    // True means that cards or a specific message are already on screen; false leaves it to the
    // general messages below.
    if (mode_ == 1 && rebuild_renewal_cards())
        return;
    if (mode_ == 1) {
        if (!package_error_.isEmpty())
            show_status(QStringLiteral("套餐加载失败：") + package_error_);
        else if (candidates_.empty())
            show_status(QStringLiteral("暂无可续费套餐"));
        else
            show_status(QStringLiteral("所选配置没有共同可用的续费套餐或台数报价"));
        return;
    }
    const core::PurchaseSystem* system = selected_system_record();
    if (!system) {
        if (!package_error_.isEmpty())
            show_status(QStringLiteral("套餐加载失败：") + package_error_);
        else if (candidates_.empty())
            show_status(QStringLiteral("暂无可购买套餐"));
        set_price_text(QStringLiteral("¥0.00"));
        confirm_->setEnabled(false);
        return;
    }
    if (system->packages.empty()) {
        show_status(QStringLiteral("当前系统暂无可购买套餐"));
        set_price_text(QStringLiteral("¥0.00"));
        confirm_->setEnabled(false);
        return;
    }
    // Covers both the reset value -1 and an index beyond a shorter package list.
    if (selected_package_ < 0 || selected_package_ >= int(system->packages.size()))
        selected_package_ = 0;
    const QString configuration = android_option_text(*system, vips_);
    for (int j = 0; j < int(system->packages.size()); ++j) {
        const core::PurchasePackage& package = system->packages[std::size_t(j)];
        auto* card = new PackageCard(package, configuration, tier_unit_price(package.price_table, quantity()),
                                     j == selected_package_,
                                     [this, j] {
                                         if (j == selected_package_)
                                             return;
                                         selected_package_ = j;
                                         // A click changes only highlight, prices and totals, so
                                         // the cards are updated in place and not rebuilt.
                                         refresh_selection();
                                     },
                                     package_step_.card);
        // Lets refresh_selection get from a card back to its package.
        card->setProperty("packageIndex", j);
        card_grid_->addWidget(card, j / 6, (j % 6) * 2);
    }
    refresh_selection();
}

// Shows one card per renewable duration across all candidate systems, however many of them offer
// it. Returns false when there is neither a card nor a reason to show.
bool PurchasePage::rebuild_renewal_cards()
{
    if (candidates_.empty())
        return false;
    // The systems of the devices to renew come first.
    std::vector<int> order;
    // A duration is represented by the first package found for it, so this order makes the
    // devices' own system the preferred source.
    for (int i = 0; i < int(candidates_.size()); ++i) {
        const core::PurchaseSystem& system = candidates_[std::size_t(i)];
        if (!renewal_ids_.empty() && system.plan_id == renewal_vip_ && system.android_version == renewal_android_)
            order.push_back(i);
    }
    for (int i = 0; i < int(candidates_.size()); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    // The duration is remembered, not the indices, because the same number of days may now be
    // represented by a package of another system.
    const core::PurchasePackage* previous = selected_package_record();
    const bool remembered = previous != nullptr;
    const double remembered_days = remembered ? previous->days : 0;

    std::vector<double> offered;
    QString last_error;
    bool kept = false;
    int n = 0;
    for (const int si : order) {
        const core::PurchaseSystem& system = candidates_[std::size_t(si)];
        for (int pj = 0; pj < int(system.packages.size()); ++pj) {
            const core::PurchasePackage& package = system.packages[std::size_t(pj)];
            if (!package.renewable || std::find(offered.begin(), offered.end(), package.days) != offered.end())
                continue;
            if (!renewal_ids_.empty()) {
                QString error;
                // An empty plan rules the duration out for the chosen devices. It isn't added to
                // offered, and its reason is kept in case no card remains at all.
                if (plan_renewal(package.days, &error).empty()) {
                    last_error = error;
                    continue;
                }
            }
            offered.push_back(package.days);
            // The selection is moved before the card is built, so that the card starts out
            // highlighted.
            if (remembered && package.days == remembered_days) {
                selected_system_ = si;
                selected_package_ = pj;
                kept = true;
            }
            auto* card = new PackageCard(package, QStringLiteral("按每台设备档位计算"), card_price_for_days(package.days),
                                         si == selected_system_ && pj == selected_package_,
                                         [this, si, pj] {
                                             selected_system_ = si;
                                             selected_package_ = pj;
                                             refresh_selection();
                                         },
                                         package_step_.card);
            card->price_row()->unit()->setText(QStringLiteral(" /台起"));
            card->setProperty("packageIndex", pj);
            // Cards of several systems share this grid, so the package index alone wouldn't
            // identify the package.
            card->setProperty("systemIndex", si);
            // Placed by n, the number of cards made so far, so skipped packages leave no holes.
            card_grid_->addWidget(card, n / 6, (n % 6) * 2);
            ++n;
        }
    }
    if (n > 0) {
        if (!kept) {
            // Item 0 is the first card added. Its properties give the indices, as they need not be
            // 0 and 0 when earlier packages were skipped.
            QWidget* first = card_grid_->itemAt(0)->widget();
            selected_system_ = first->property("systemIndex").toInt();
            selected_package_ = first->property("packageIndex").toInt();
        }
        refresh_selection();
        return true;
    }
    if (!last_error.isEmpty()) {
        show_status(last_error);
        return true;
    }
    return false;
}

// Brings notes, card highlights, prices, status and the confirm button in line with the current
// selection without creating widgets. It does nothing while loading or without a complete
// selection.
void PurchasePage::refresh_selection()
{
    const core::PurchaseSystem* system = selected_system_record();
    const core::PurchasePackage* selected = selected_package_record();
    if (packages_loading_ || !system || !selected)
        return;
    const QString option = android_option_text(*system, vips_);
    const QString level = QString::fromStdString(system->plan_level);
    system_step_.note->setText(QStringLiteral("%1 共 %2 档 · 安卓").arg(level, QString::number(candidates_.size())));
    package_step_.note->setText(mode_ == 1 ? QStringLiteral("价格按每台设备的档位计算（已选 %1 台）").arg(renewal_ids_.size())
                                           : QStringLiteral("价格取自服务端价目（%1 · %2）").arg(level, option));
    for (int i = 0; i < card_grid_->count(); ++i) {
        auto* card = qobject_cast<PackageCard*>(card_grid_->itemAt(i)->widget());
        if (!card)
            continue;
        const int index = card->property("packageIndex").toInt();
        // In a new purchase every card belongs to the selected system; renewal cards carry their
        // own.
        const int owner = mode_ == 1 ? card->property("systemIndex").toInt() : selected_system_;
        if (owner < 0 || owner >= int(candidates_.size()))
            continue;
        const core::PurchaseSystem& card_system = candidates_[std::size_t(owner)];
        if (index < 0 || index >= int(card_system.packages.size()))
            continue;
        const core::PurchasePackage& package = card_system.packages[std::size_t(index)];
        card->apply_state(owner == selected_system_ && index == selected_package_,
                          mode_ == 1 ? card_price_for_days(package.days)
                                     : tier_unit_price(package.price_table, quantity()));
    }
    // Without chosen devices there is nothing to add up. Only a device error, if there is one, is
    // worth showing.
    if (mode_ == 1 && renewal_ids_.empty()) {
        set_price_text(QStringLiteral("—"));
        status_->setText(device_error_);
        status_->setVisible(!device_error_.isEmpty());
        confirm_->setEnabled(false);
        return;
    }
    const double total = build_purchase_order().total_price;
    // A renewal total counts only when all chosen devices are present; until then a dash stands in
    // its place and an earlier status stays visible.
    const bool renew_complete = mode_ == 0 || all_selected_present_;
    set_price_text(renew_complete ? price_text(total) : QStringLiteral("—"));
    if (total < 0)
        show_status(QStringLiteral("当前台数未匹配服务端价目"));
    else if (renew_complete)
        status_->hide();
    // A negative price marks a device count without a matching price. A unit price of -1 for 3
    // devices would give a total of -3, which keeps the button disabled.
    confirm_->setEnabled(mode_ == 1 ? all_selected_present_ && !renewal_ids_.empty() && total >= 0
                                    : current_unit_price() >= 0);
}

// Gives 0 without a package, which would pass a ">= 0" test; refresh_selection therefore checks
// for a package before it relies on this.
double PurchasePage::current_unit_price() const
{
    const core::PurchasePackage* package = selected_package_record();
    return package ? tier_unit_price(package->price_table, quantity()) : 0;
}

// Turns the current selection into a request without changing the page, so refresh_selection can
// call it just for the total. An incomplete selection gives a default request.
core::PurchaseRequest PurchasePage::build_purchase_order() const
{
    core::PurchaseRequest order;
    const core::PurchaseSystem* system = selected_system_record();
    const core::PurchasePackage* package = selected_package_record();
    if (!system || !package)
        return order;
    const double unit = tier_unit_price(package->price_table, quantity());
    // The system's id goes into package_id; the id of the chosen package travels in
    // actual_package_id.
    order.package_id = system->id;
    order.actual_package_id = package->actual_package_id;
    order.plan_id = system->plan_id;
    order.android_version = system->android_version;
    order.days = package->days;
    order.quantity = quantity();
    order.total_price = order.list_price = quantity() * unit;
    // Only exactly 365 and 30 days have units of their own; 90 days is sent as "day".
    order.period_unit = package->days == 365 ? "year" : package->days == 30 ? "month" : "day";
    order.title = package->title;
    order.tag = package->tag;
    order.activation_name = package->activation_name;
    order.price_table = package->price_table;
    if (mode_ == 1) {
        order.renew = true;
        order.renewal_device_ids.assign(renewal_ids_.begin(), renewal_ids_.end());
        // No error text is asked for, as rebuild_renewal_cards has already sorted out durations
        // that can't be planned.
        order.renewal_groups = plan_renewal(package->days, nullptr);
        double sum = 0;
        for (const core::PurchaseRenewalGroup& group : order.renewal_groups)
            sum += group.total_price;
        // Replaces quantity times unit price, because each group has a price of its own. Groups of
        // 40 and 25 give 65.
        order.total_price = order.list_price = sum;
    }
    return order;
}

// The pointer leads into candidates_ and is good only until that list is next changed.
const core::PurchaseSystem* PurchasePage::selected_system_record() const
{
    if (selected_system_ < 0 || selected_system_ >= int(candidates_.size()))
        return nullptr;
    return &candidates_[std::size_t(selected_system_)];
}

const core::PurchasePackage* PurchasePage::selected_package_record() const
{
    const core::PurchaseSystem* system = selected_system_record();
    if (!system || selected_package_ < 0 || selected_package_ >= int(system->packages.size()))
        return nullptr;
    return &system->packages[std::size_t(selected_package_)];
}

void PurchasePage::clear_grid(QGridLayout* grid)
{
    // takeAt hands over the layout item but not its widget, so both are deleted. Each call moves
    // the next item to position 0 until null ends the loop.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void PurchasePage::show_status(const QString& text)
{
    status_->setText(text);
    status_->show();
}

void PurchasePage::set_price_text(const QString& text)
{
    price_->setText(text);
}

}  // namespace orvane::ui
