// Lines that say what the window has just done (a window shown, the focus
// moved, a prompt's text changed, a message box shown or closed), written
// only when HALVISTO_REPORT_STATE names a file.  The end-to-end test waits on
// them instead of on the clock, so a slow or loaded machine only makes the
// run longer.
#ifndef VELORIN_APP_WIN32_STATE_REPORT_H
#define VELORIN_APP_WIN32_STATE_REPORT_H

#include <windows.h>

#include <string>
#include <string_view>

namespace velorin::app::win32 {

// Appends one line, given in UTF-16, to the report file as UTF-8.
void ReportState(std::wstring_view line);

// A rectangle as the report gives places: "left top width height".
std::wstring RectText(const RECT &rect);

// The core's UTF-8 texts as the window API's UTF-16 strings and back
// (wchar_t is a UTF-16 unit on Windows).
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace velorin::app::win32

#endif
