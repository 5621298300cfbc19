/*
 * Maps the window's numeric replies to fixed words. The functions differ on numbers they don't
 * list: progress replies fall back to "continue", while the finalize and quit confirmation replies
 * fall back to "error".
 */
#include "installer/core/replies.h"

namespace orvane::installer {

std::u16string_view progress_reply_word(long reply)
{
    switch (reply) {
    case kReplyQuit:
        return u"cancel";
    case kReplyWait:
        return u"wait";
    case kReplyError:
        return u"error";
    default:
        return u"continue";
    }
}

std::u16string_view finalize_reply_word(long reply)
{
    return reply == 0 ? u"continue" : u"error";
}

std::u16string_view confirm_quit_reply_word(long reply)
{
    switch (reply) {
    case 1:
        return u"yes";
    case 2:
        return u"no";
    default:
        return u"error";
    }
}

}  // namespace orvane::installer
