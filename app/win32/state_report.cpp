#include "state_report.h"

#include "text.h"

#include <windows.h>

#include <cstdio>

namespace velorin::app::win32 {

std::wstring RectText(const RECT &rect)
{
    return std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " +
           std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top);
}

std::wstring Wide(std::string_view utf8)
{
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string Narrow(std::wstring_view utf16)
{
    return Utf16ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

void ReportState(std::wstring_view line)
{
    // Read once: the variable does not change while the program runs.
    static const std::wstring file = [] {
        wchar_t name[MAX_PATH * 2];
        const DWORD length = GetEnvironmentVariableW(L"HALVISTO_REPORT_STATE", name, MAX_PATH * 2);
        return length > 0 && length < MAX_PATH * 2 ? std::wstring(name, length) : std::wstring();
    }();
    if (file.empty()) {
        return;
    }
    // Opened and closed for each line, so that a reader polling the file
    // never sees half of one.
    FILE *out = _wfopen(file.c_str(), L"ab");
    if (!out) {
        return;
    }
    const std::string text = Narrow(line) + "\n";
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
}

}  // namespace velorin::app::win32
