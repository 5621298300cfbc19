#pragma once

// Installation progress as the installer window counts it: files done,
// progress steps, the finalizing steps and the user's quit decision. Every
// progress message of the installer is answered from here, on the window's
// thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::installer {

// Page kinds the installer passes to Page.
enum PageKind : int {
    kNoPage = 0,
    kLocationPage = 1,
    kInstallingPage = 2,
    kFinishedPage = 3,
    kUninstallConfirmPage = 4,
    kUninstallingPage = 5,
};

// The header title the installer sets after a successful installation.
inline constexpr char16_t kSuccessHeader[] = u"安装完成";
bool is_success(int page_kind, std::u16string_view header_title);

struct ProgressState {
    int page_kind = kNoPage;
    std::uint32_t files_done = 0;
    std::uint32_t file_total = 0;
    std::uint32_t steps = 0;
    bool finalizing = false;
    bool finalized = false;
    bool quit_chosen = false;
    bool quit_failed = false;
    bool quit_dialog_open = false;
    bool launch_chosen = false;
    bool finish_by_close = false;

    // What FileDone, Checkpoint and Commit answer about the quit decision.
    int quit_reply() const;

    struct Counted {
        int reply = 0;
        bool counted = false;      // a file was counted
        bool first_file = false;   // ... and it was the first one
    };
    Counted file_done();
    int checkpoint() const { return quit_reply(); }
    struct Committed {
        int reply = 0;
        bool entered_finalizing = false;
    };
    Committed commit();
    int finalize();

    // The user's answer to the quit confirmation (1 quit, 2 stay, 3 failure).
    void apply_quit_result(int result);
};

// The stock progress bar's own range and position.
struct BarRange {
    long low = 0;
    long high = 100;
    long position = 0;
};

// Progress steps / (file total + 1) while installing, else the stock bar's
// own position within its range, clamped to 0..1.
double progress_fraction(const ProgressState& state, const BarRange& bar);

std::u16string percent_text(double fraction);
std::u16string file_count_text(std::uint32_t done, std::uint32_t total);
// Fill width in whole pixels of a bar of the given width.
int fill_width(int width, double fraction);

// The status line of the installing page.
std::u16string_view installing_status(const ProgressState& state);

inline constexpr char16_t kStatusPreparing[] = u"正在准备…";
inline constexpr char16_t kStatusInstalling[] = u"正在安装…";
inline constexpr char16_t kStatusFinalizing[] = u"正在完成安装…";

}  // namespace orvane::installer
