/*
 * Puts a modal text prompt and a message box over the owner window and tells, through ReportState,
 * when each is shown, what the prompt's field holds and when each is hidden. AskText builds an
 * empty dialog template in memory, and PromptProc creates the controls at WM_INITDIALOG in pixels
 * scaled by dpi, reaching the caller's PromptState through DWLP_USER. The message box gives no
 * such notice, so ActivationReport installs a CBT hook on this thread for its lifetime. The hook
 * handle and its pending line sit in file-scope variables, so a second ActivationReport alive at
 * once replaces the first's.
 */
#include "asking.h"

#include "state_report.h"

#include <vector>

namespace velorin::app::win32 {

namespace {

// The pointers refer to AskText's arguments, which outlive the modal dialog because
// DialogBoxIndirectParamW returns only after EndDialog.
struct PromptState {
    HFONT font;
    int dpi;
    const std::wstring *prompt;
    const std::wstring *defaultAnswer;
    std::wstring reply;
    HWND edit = nullptr;
    bool reported = false;
};

constexpr int kEditId = 100;
constexpr int kTextId = 101;

// The layout is written for 96 dots per inch; at 144 dpi, for example, 344 becomes 516.
int Scaled(int pixels, int dpi)
{
    return MulDiv(pixels, dpi, 96);
}

// A window's text, whatever its length.
std::wstring WindowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    // One more place than the length for the null GetWindowTextW writes; an empty field gives a
    // one-place buffer and an empty string.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

void CreatePromptControls(HWND dialog, PromptState &state)
{
    const int dpi = state.dpi;
    const auto child = [&](const wchar_t *type, const wchar_t *text, DWORD style, DWORD exStyle,
                           int id, int x, int y, int w, int h) {
        HWND control =
            CreateWindowExW(exStyle, type, text, WS_CHILD | WS_VISIBLE | style, Scaled(x, dpi),
                            Scaled(y, dpi), Scaled(w, dpi), Scaled(h, dpi), dialog,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
        return control;
    };
    // Tab order is creation order: the field first, then the two buttons.
    state.edit = child(L"EDIT", state.defaultAnswer->c_str(), WS_TABSTOP | ES_AUTOHSCROLL,
                       WS_EX_CLIENTEDGE, kEditId, 8, 92, 344, 22);
    child(L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK, 276, 8, 76, 25);
    child(L"BUTTON", L"キャンセル", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL, 276, 40, 76, 25);
    child(L"STATIC", state.prompt->c_str(), SS_LEFT, 0, kTextId, 8, 8, 260, 76);

    // The inner area 360 x 122, centred over the owner.
    RECT frame{0, 0, Scaled(360, dpi), Scaled(122, dpi)};
    // Grows the inner size to the whole frame for the dialog's caption and border, then centres
    // it: an owner spanning 100..900 and a width of 400 put the left edge at 300.
    AdjustWindowRectEx(&frame, GetWindowLongW(dialog, GWL_STYLE), FALSE,
                       GetWindowLongW(dialog, GWL_EXSTYLE));
    RECT owner;
    GetWindowRect(GetParent(dialog), &owner);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(dialog, nullptr, (owner.left + owner.right - width) / 2,
                 (owner.top + owner.bottom - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The whole default answer is selected so typing replaces it; WM_INITDIALOG then returns FALSE
    // so the dialog manager leaves this focus alone.
    SendMessageW(state.edit, EM_SETSEL, 0, -1);
    SetFocus(state.edit);
}

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages arrive before WM_INITDIALOG stores the pointer, so state is null until then and
    // each use below checks it.
    auto *state = reinterpret_cast<PromptState *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        CreatePromptControls(dialog, *reinterpret_cast<PromptState *>(lParam));
        return FALSE;  // the focus is set: the field
    case WM_ACTIVATE:
        // Activation can return each time the prompt regains the keyboard; reported keeps the
        // shown line to the first time.
        if (state && LOWORD(wParam) != WA_INACTIVE && !state->reported) {
            state->reported = true;
            ReportState(L"shown prompt " + *state->prompt);
        }
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_CHANGE && state) {
            ReportState(L"text prompt \"" + WindowText(state->edit) + L"\"");
            return TRUE;
        }
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // Only OK copies the field; on Cancel the reply stays empty and AskText returns
            // nothing.
            if (LOWORD(wParam) == IDOK && state) {
                state->reply = WindowText(state->edit);
            }
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// The dialog template of the prompt, built in memory: a modal frame with a
// caption and no controls (WM_INITDIALOG creates them in pixels).
std::vector<WORD> PromptTemplate()
{
    // The header is zeroed, so position and size are zero until CreatePromptControls sets them,
    // and without DS_SETFONT no font words follow the title.
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto *head = reinterpret_cast<DLGTEMPLATE *>(words.data());
    head->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    head->cdit = 0;
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    for (const wchar_t *c = kProgramName; *c; ++c) {
        words.push_back(static_cast<WORD>(*c));
    }
    words.push_back(0);
    return words;
}

HHOOK activationHook = nullptr;
std::wstring activationLine;
bool activationPending = false;

LRESULT CALLBACK ActivationHook(int code, WPARAM wParam, LPARAM lParam)
{
    // HCBT_ACTIVATE comes before a window of this thread is activated; clearing the flag first
    // reports the line once however often activation follows.
    if (code == HCBT_ACTIVATE && activationPending) {
        activationPending = false;
        ReportState(activationLine);
    }
    return CallNextHookEx(activationHook, code, wParam, lParam);
}

}  // namespace

std::optional<std::wstring> AskText(HWND owner, HFONT font, int dpi, const std::wstring &prompt,
                                    const std::wstring &defaultAnswer)
{
    PromptState state{font, dpi, &prompt, &defaultAnswer, {}};
    const std::vector<WORD> layout = PromptTemplate();
    const INT_PTR answer = DialogBoxIndirectParamW(
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)),
        reinterpret_cast<const DLGTEMPLATE *>(layout.data()), owner, PromptProc,
        reinterpret_cast<LPARAM>(&state));
    // Told on both OK and Cancel, after the dialog has gone.
    ReportState(L"hidden prompt");
    if (answer != IDOK) {
        return std::nullopt;
    }
    return state.reply;
}

void ShowMessage(HWND owner, const std::wstring &text)
{
    {
        // The inner block ends the hook before the hidden line is reported.
        ActivationReport shown(L"shown message " + text);
        MessageBoxW(owner, text.c_str(), kProgramName, MB_OK);
    }
    ReportState(L"hidden message");
}

ActivationReport::ActivationReport(std::wstring line)
{
    activationLine = std::move(line);
    activationPending = true;
    activationHook = SetWindowsHookExW(WH_CBT, ActivationHook, nullptr, GetCurrentThreadId());
}

ActivationReport::~ActivationReport()
{
    UnhookWindowsHookEx(activationHook);
    activationHook = nullptr;
    activationPending = false;
}

}  // namespace velorin::app::win32
