/*
 * Keeps the installation counters and turns them into replies, fractions and display texts. On the
 * installing page file_done raises files_done and steps together, commit enters finalizing once
 * the total is reached, and finalize adds the last step. Calls that break this order get
 * kReplyError and leave the counters unchanged. The user's quit decision reaches the installer
 * through the replies of file_done, checkpoint and commit.
 */
#include "installer/core/progress.h"

#include "installer/core/replies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::installer {

bool is_success(int page_kind, std::u16string_view header_title)
{
    return page_kind == kFinishedPage && header_title == kSuccessHeader;
}

int ProgressState::quit_reply() const
{
    // The order is a priority: a failure outranks a chosen quit, and both outrank a dialog that is
    // still open.
    if (quit_failed)
        return kReplyError;
    if (quit_chosen)
        return kReplyQuit;
    if (quit_dialog_open)
        return kReplyWait;
    return kReplyContinue;
}

ProgressState::Counted ProgressState::file_done()
{
    Counted result;
    if (page_kind != kInstallingPage || finalizing || files_done >= file_total) {
        result.reply = kReplyError;
        return result;
    }
    ++steps;
    ++files_done;
    result.counted = true;
    result.first_file = files_done == 1;
    // The file is counted whatever the quit decision is, so a quit or wait reply can come with
    // counted set.
    result.reply = quit_reply();
    return result;
}

ProgressState::Committed ProgressState::commit()
{
    Committed result;
    result.reply = quit_reply();
    // A repeated commit during finalizing answers kReplyContinue with entered_finalizing false,
    // which lets the caller tell the first entry from later ones.
    if (result.reply != kReplyContinue || finalizing)
        return result;
    if (page_kind != kInstallingPage || files_done != file_total || steps != file_total) {
        result.reply = kReplyError;
        return result;
    }
    finalizing = true;
    result.entered_finalizing = true;
    return result;
}

int ProgressState::finalize()
{
    if (page_kind != kInstallingPage || !finalizing || finalized || files_done != file_total
        || steps != file_total)
        return kReplyError;
    finalized = true;
    // With 9 files this makes steps 10 of 10, the point where the fraction reaches 1.
    steps = file_total + 1;
    return kReplyContinue;
}

void ProgressState::apply_quit_result(int result)
{
    // Staying (2) sets neither flag, so the installation goes on.
    if (result == 1)
        quit_chosen = true;
    else if (result == 3)
        quit_failed = true;
}

double progress_fraction(const ProgressState& state, const BarRange& bar)
{
    // The extra step is reserved for finalize and also prevents a division by zero when there are
    // no files. With 9 of 9 files done the fraction is 0.9.
    if (state.page_kind == kInstallingPage || state.page_kind == kFinishedPage)
        return static_cast<double>(state.steps) / (static_cast<double>(state.file_total) + 1.0);
    if (bar.high == bar.low)
        return 0.0;
    const double f = static_cast<double>(bar.position - bar.low) / static_cast<double>(bar.high - bar.low);
    return std::clamp(f, 0.0, 1.0);
}

namespace {

std::u16string ascii(const char* s)
{
    std::u16string out;
    for (; *s; ++s)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
}

}  // namespace

std::u16string percent_text(double fraction)
{
    // A hair over the exact value keeps 0.29 * 100 from truncating to 28.
    const int percent = static_cast<int>(std::trunc(fraction * 100.0 + 1e-9));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d%%", percent);
    return ascii(buffer);
}

std::u16string file_count_text(std::uint32_t done, std::uint32_t total)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%u / %u ", static_cast<unsigned>(done), static_cast<unsigned>(total));
    return ascii(buffer) + u"个文件";
}

int fill_width(int width, double fraction)
{
    // Uses the same small addition as percent_text: width 100 at 0.29 fills 29 pixels, not 28.
    return static_cast<int>(std::trunc(width * fraction + 1e-9));
}

std::u16string_view installing_status(const ProgressState& state)
{
    // Tested first because files_done is usually above zero by then and would select the
    // installing text.
    if (state.finalizing)
        return kStatusFinalizing;
    return state.files_done == 0 ? kStatusPreparing : kStatusInstalling;
}

}  // namespace orvane::installer
