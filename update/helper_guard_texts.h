#pragma once

// Failure sentences of the companion-process guard, one set for every backend.

namespace orvane::update::guard_text {

inline constexpr wchar_t kUnknownHelperProgram[] = L"无法识别安装目录中的辅助程序";
inline constexpr wchar_t kCannotInspectHelpers[] = L"无法检查辅助进程";
inline constexpr wchar_t kCannotReadHelperPath[] = L"无法读取辅助进程路径";
inline constexpr wchar_t kUnknownRunningHelper[] = L"无法识别运行中的辅助程序";
inline constexpr wchar_t kCannotNotifyHelper[] = L"无法通知辅助进程退出";
inline constexpr wchar_t kHelperStillRunning[] = L"辅助进程尚未退出，未覆盖程序文件";

}  // namespace orvane::update::guard_text
