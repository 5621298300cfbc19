/*
 * Collects the fixed UTF-16 texts for start-up results, captions, buttons and the quit
 * confirmation. They are inline constants, so including the header in several source files needs
 * no separate definition.
 */
#pragma once

// Texts the plug-in pushes or shows.

namespace orvane::installer::text {

inline constexpr char16_t kOk[] = u"ok";
// The init failures share the "error: " prefix and name, in order, bad arguments, fonts, work
// area, drawing, resources, buttons, the close button and the rounded corners.
inline constexpr char16_t kInitArguments[] = u"error: 安装界面初始化参数无效";
inline constexpr char16_t kInitFonts[] = u"error: 无法加载安装原型字体";
inline constexpr char16_t kInitWorkArea[] = u"error: 无法读取安装窗口工作区";
inline constexpr char16_t kInitDrawing[] = u"error: 安装界面绘图初始化失败";
inline constexpr char16_t kInitResources[] = u"error: 无法创建安装界面资源";
inline constexpr char16_t kInitButtons[] = u"error: 无法设置安装按钮";
inline constexpr char16_t kInitCloseButton[] = u"error: 无法创建关闭按钮";
inline constexpr char16_t kInitRegion[] = u"error: 无法设置安装窗口圆角";
// An unexpected failure inside an export that has no message of its own.
inline constexpr char16_t kUnexpected[] = u"error";

inline constexpr char16_t kProduct[] = u"Tarvossa";
inline constexpr char16_t kSetupCaption[] = u"安装程序";
inline constexpr char16_t kUninstallCaption[] = u"卸载程序";
inline constexpr char16_t kClose[] = u"关闭";
inline constexpr char16_t kCollapse[] = u"收起";
inline constexpr char16_t kRestore[] = u"还原";
inline constexpr char16_t kCancel[] = u"取消";

inline constexpr char16_t kQuitWindowClass[] = u"OrvaneInstallerQuit";
inline constexpr char16_t kQuitTitle[] = u"取消安装确认";
inline constexpr char16_t kQuitQuestion[] = u"确定取消本次安装吗？";
// Alternative second lines for the quit question: the first warns that files already written are
// not restored, the second says that quitting changes no files.
inline constexpr char16_t kQuitSubInstalling[] = u"已写入文件不会恢复，请重新安装完成。";
inline constexpr char16_t kQuitSubOther[] = u"退出安装不会更改文件。";
inline constexpr char16_t kQuitStay[] = u"继续安装";
inline constexpr char16_t kQuitLeave[] = u"退出安装";

}  // namespace orvane::installer::text
