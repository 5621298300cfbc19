/*
 * Joins a sentence, its subject and a decimal error code into one message; a null sentence counts
 * as empty.
 */
#include "update/helper_process_guard.h"

namespace orvane::update {

std::wstring system_error_text(const wchar_t* sentence, const std::wstring& subject, std::uint32_t code)
{
    std::wstring text = sentence ? sentence : L"";
    text += L"：";
    text += subject;
    text += L"（系统错误 ";
    text += std::to_wstring(code);
    text += L"）";
    return text;
}

}  // namespace orvane::update
