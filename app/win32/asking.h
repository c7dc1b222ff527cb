// The two ways the window asks the user something: a text prompt with a
// default answer, and a message box with an OK button.
#ifndef VELORIN_APP_WIN32_ASKING_H
#define VELORIN_APP_WIN32_ASKING_H

#include <windows.h>

#include <optional>
#include <string>

namespace velorin::app::win32 {

// The program's name, the caption of its prompts and message boxes.
inline constexpr wchar_t kProgramName[] = L"Halvisto";

// A modal prompt over owner: the text, an edit field holding defaultAnswer
// (selected), OK (the default button) and Cancel.  The reply, or nothing
// when the prompt was cancelled.  font: the window's user-interface font;
// dpi: the density the window draws at, which scales the prompt's layout.
std::optional<std::wstring> AskText(HWND owner, HFONT font, int dpi, const std::wstring &prompt,
                                    const std::wstring &defaultAnswer);

// A message box with an OK button and no icon.
void ShowMessage(HWND owner, const std::wstring &text);

// While it lives, reports line once when a window of this thread next
// becomes active: the system's own dialogs give no notice of their own that
// the end-to-end test could wait on before it types.
class ActivationReport {
public:
    explicit ActivationReport(std::wstring line);
    ~ActivationReport();
    ActivationReport(const ActivationReport &) = delete;
    ActivationReport &operator=(const ActivationReport &) = delete;
};

}  // namespace velorin::app::win32

#endif
