#pragma once

// Replies of the installer window to the progress messages, and the words the
// exports push for them.

#include <string_view>

namespace orvane::installer {

enum Reply : int {
    kReplyContinue = 0,
    kReplyQuit = 1,   // the user chose to quit
    kReplyWait = 2,   // the quit confirmation is open
    kReplyError = 3,
};

// FileDone, Checkpoint and Commit.
std::u16string_view progress_reply_word(long reply);
// Finalize.
std::u16string_view finalize_reply_word(long reply);
// ConfirmQuit: the quit confirmation's result (1 quit, 2 stay, else failure).
std::u16string_view confirm_quit_reply_word(long reply);

}  // namespace orvane::installer
