#include "form_main.h"

#include "app_error.h"
#include "asking.h"
#include "state_report.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace velorin::app::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"HalvistoFormMain";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// WS_EX_CONTROLPARENT: the dialog manager's Tab and access keys walk this
// window's controls although it is not a dialog.
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;
constexpr int kFirstControlId = 100;

// The file dialog's filter as the dialog takes it: the layout's caption and
// pattern, each ended by a null, and a null after the last pair.  It lists
// bitmap files only; the open command reads JPEG, GIF and PNG files too
// (picture_files.h), which the user opens by typing the name.
const wchar_t *FileFilter()
{
    static const std::wstring filter =
        Wide(kFileFilterCaption) + L'\0' + Wide(kFileFilterPattern) + L'\0';
    return filter.c_str();
}

// A control's id is its place among the layout's controls, found by name so
// that no place is written down twice.
int ControlId(const ControlLayout &control)
{
    return kFirstControlId + static_cast<int>(&control - kControls);
}
int ControlId(std::string_view name)
{
    return ControlId(Control(name));
}

const ControlLayout *LayoutOf(HWND control)
{
    const int id = GetDlgCtrlID(control);
    const int index = id - kFirstControlId;
    if (index < 0 || index >= static_cast<int>(std::size(kControls))) {
        return nullptr;
    }
    return &kControls[index];
}

bool IsPushButton(HWND control)
{
    const ControlLayout *layout = LayoutOf(control);
    return layout && layout->kind == ControlKind::kPushButton;
}

}  // namespace

FormMain::FormMain(HINSTANCE instance, int show) : instance_(instance)
{
    HDC screen = GetDC(nullptr);
    // The layout's twips at the density the system draws at; at 96 dots per
    // inch they give the layout's own pixels.  The program declares itself
    // aware of each monitor's density, so pictures stay in device pixels
    // (no bitmap stretching by the system) at any density.
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);

    PictureBox::RegisterWindowClass(instance);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProc;
    type.hInstance = instance;
    type.hIcon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    type.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = kWindowClass;
    RegisterClassExW(&type);

    // The inner area is the layout's; the frame and caption lie around it.
    const Rect inner = ToPixels(kWindowInnerArea, dpi_);
    RECT frame{inner.left, inner.top, inner.left + inner.width, inner.top + inner.height};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
    window_ = CreateWindowExW(kWindowExStyle, kWindowClass, Wide(kWindowCaption).c_str(),
                              kWindowStyle, frame.left, frame.top, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window_) {
        throw AppError(kOutOfMemory);
    }
    CreateControls();

    // The load step: the 1 ms timer period, held for the window's life.
    timer_.BeginPeriod();
    periodHeld_ = true;

    ShowWindow(window_, show);
    UpdateWindow(window_);
}

FormMain::~FormMain()
{
    // A window destroyed without being closed still gives the period back.
    UnloadStep();
    picDest_.reset();
    picSrc_.reset();
    if (window_) {
        DestroyWindow(window_);
    }
    DeleteObject(font_);
}

HWND FormMain::CreateControl(const ControlLayout &control)
{
    const Rect place = ToPixels(control.twips, dpi_);
    const RECT outer{place.left, place.top, place.left + place.width, place.top + place.height};
    const int id = ControlId(control);
    if (control.kind == ControlKind::kFileDialog) {
        // The common dialog is made on each use (ChooseFile); the window
        // holds nothing for it.
        return nullptr;
    }
    if (control.kind == ControlKind::kPictureBox) {
        const bool isSource = control.name == "picSrc";
        auto box = std::make_unique<PictureBox>(window_, id, outer, isSource);
        HWND handle = box->Handle();
        (isSource ? picSrc_ : picDest_) = std::move(box);
        return handle;
    }
    const bool isButton = control.kind == ControlKind::kPushButton;
    // BS_NOTIFY: the window hears when a button takes the focus, to make it
    // the default button meanwhile.
    const DWORD style = isButton ? WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY : SS_LEFT;
    HWND handle =
        CreateWindowExW(0, isButton ? L"BUTTON" : L"STATIC", Wide(control.caption).c_str(),
                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, outer.left, outer.top,
                        place.width, place.height, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return handle;
}

void FormMain::CreateControls()
{
    std::vector<HWND> handles;
    for (const ControlLayout &control : kControls) {
        handles.push_back(CreateControl(control));
    }
    cmdBltOld_ = ControlHandle("cmdBltOld");
    cmdBlt_ = ControlHandle("cmdBlt");
    cmdSave_ = ControlHandle("cmdSave");
    cmdOpen_ = ControlHandle("cmdOpen");
    lblDest_ = ControlHandle("lblDest");

    // Tab walks the controls in Z-order, top first, and the Z-order also
    // decides which of two overlapping controls is seen.  The controls are
    // created in the layout's order and then restacked by tab index: Tab
    // then follows the tab indices, and picDest, first in them, lies over
    // picSrc when a wide source reaches under the result.
    std::vector<size_t> byTab(std::size(kControls));
    for (size_t i = 0; i < byTab.size(); ++i) {
        byTab[i] = i;
    }
    std::sort(byTab.begin(), byTab.end(),
              [](size_t a, size_t b) { return kControls[a].tabIndex < kControls[b].tabIndex; });
    HWND above = HWND_TOP;
    for (size_t index : byTab) {
        if (!handles[index]) {
            continue;  // the file dialog, no window of its own
        }
        SetWindowPos(handles[index], above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        above = handles[index];
    }
    focus_ = picDest_->Handle();
    SendMessageW(ControlHandle(kDefaultButton), BM_SETSTYLE, BS_DEFPUSHBUTTON | BS_NOTIFY, TRUE);
}

HWND FormMain::ControlHandle(std::string_view name) const
{
    return GetDlgItem(window_, ControlId(name));
}

int FormMain::Run()
{
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0 && got != -1) {
        Dispatch(msg);
    }
    return got == -1 ? 1 : static_cast<int>(msg.wParam);
}

void FormMain::Dispatch(MSG &msg)
{
    // The dialog manager gives the window Tab, Enter (DM_GETDEFID below),
    // Escape and the access keys (Alt+O).
    if (!window_ || !IsDialogMessageW(window_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    FocusMoved();
}

void FormMain::FocusMoved()
{
    HWND now = GetFocus();
    if (!window_ || !now || GetParent(now) != window_ || now == focus_) {
        return;
    }
    focus_ = now;
    // The dialog manager restyles the default button only in real dialogs:
    // here the window does it as the focus moves.
    HWND defaultButton = DefaultButtonFor(now);
    for (HWND button : {cmdBltOld_, cmdBlt_, cmdSave_, cmdOpen_}) {
        const LONG_PTR want = button == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if ((GetWindowLongPtrW(button, GWL_STYLE) & 0xF) != want) {
            SendMessageW(button, BM_SETSTYLE, want | BS_NOTIFY, TRUE);
        }
    }
    if (const ControlLayout *layout = LayoutOf(now)) {
        ReportState(L"focus " + Wide(layout->name));
    }
}

HWND FormMain::DefaultButtonFor(HWND focus) const
{
    if (focus && GetParent(focus) == window_ && IsPushButton(focus)) {
        return focus;
    }
    return ControlHandle(kDefaultButton);
}

void FormMain::UnloadStep()
{
    if (!periodHeld_) {
        return;
    }
    periodHeld_ = false;
    try {
        timer_.EndPeriod();
    } catch (const AppError &) {
        // timeEndPeriod is bound here, on its first call; its file was
        // loaded with timeBeginPeriod at load, so only a missing routine
        // fails, and a window going away has no one to tell.
    }
}

LRESULT CALLBACK FormMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *form = reinterpret_cast<FormMain *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form || !form->window_) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return form->Handle(message, wParam, lParam);
}

LRESULT FormMain::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case DM_GETDEFID: {
        // Enter presses the default button.
        return MAKELRESULT(GetDlgCtrlID(DefaultButtonFor(GetFocus())), DC_HASDEFID);
    }
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            const HWND from = GetDlgItem(window_, LOWORD(wParam));
            if (from == cmdOpen_) {
                OpenCommand();
            } else if (from == cmdSave_) {
                SaveCommand();
            } else if (from == cmdBlt_) {
                TransferCommand(*this, library_, timer_, 0);
            } else if (from == cmdBltOld_) {
                TransferCommand(*this, library_, timer_, 1);
            }
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // The control that had the focus gets it back with the window.
        if (LOWORD(wParam) != WA_INACTIVE) {
            SetFocus(focus_);
            RECT inner;
            GetClientRect(window_, &inner);
            MapWindowPoints(window_, nullptr, reinterpret_cast<POINT *>(&inner), 2);
            ReportState(L"active FormMain " + RectText(inner) + L" focus " +
                        Wide(LayoutOf(focus_)->name));
        }
        return 0;
    case WM_SETFOCUS:
        SetFocus(focus_);
        return 0;
    case WM_LBUTTONDOWN:
        // A click on the window's own ground (no control there) has made it
        // the foreground window by now; the report says the click arrived.
        ReportState(L"click FormMain");
        break;
    case WM_SIZE:
        UpdateScrollBars();
        return 0;
    case WM_HSCROLL:
        Scroll(SB_HORZ, LOWORD(wParam));
        return 0;
    case WM_VSCROLL:
        Scroll(SB_VERT, LOWORD(wParam));
        return 0;
    case WM_MOUSEWHEEL: {
        const int bar = (GetWindowLongPtrW(window_, GWL_STYLE) & WS_VSCROLL) ? SB_VERT : SB_HORZ;
        // Three lines a notch, in one move.
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        Scroll(bar, notches > 0 ? SB_LINEUP : SB_LINEDOWN, std::abs(notches) * 3);
        return 0;
    }
    case WM_CLOSE:
        UnloadStep();
        DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        ReportState(L"closed FormMain");
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

std::optional<std::wstring> FormMain::ChooseFile(bool forSaving)
{
    std::vector<wchar_t> name(32768, L'\0');
    std::copy(fileName_.begin(), fileName_.end(), name.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = FileFilter();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    const std::wstring defaultExtension = Wide(kDefaultExtension);
    dialog.lpstrDefExt = defaultExtension.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    BOOL chosen;
    {
        ActivationReport shown(L"shown dlgFile");
        chosen = forSaving ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    }
    ReportState(L"hidden dlgFile");
    // A cancel is reported like a failure of the dialog: the command ends
    // with nothing loaded or written, and the name stays as it was.
    if (!chosen || name[0] == L'\0') {
        return std::nullopt;
    }
    fileName_ = name.data();
    return fileName_;
}

void FormMain::OpenCommand()
{
    const std::optional<std::wstring> file = ChooseFile(false);
    if (!file) {
        return;
    }
    // A file that is not a picture, or one the box cannot take, leaves the
    // source as it was; the transfer at the source's size runs all the same.
    if (const std::optional<Pixels> picture = LoadPicture(*file)) {
        try {
            picSrc_->SetPicture(*picture);
        } catch (const AppError &) {
        }
        UpdateScrollBars();
        ReportState(L"opened " + std::to_wstring(picture->width) + L"x" +
                    std::to_wstring(picture->height));
    }
    TransferAtSourceSize(*this, library_);
}

void FormMain::SaveCommand()
{
    const std::optional<std::wstring> file = ChooseFile(true);
    if (!file) {
        return;
    }
    // Before the first transfer there is no result, and a file that cannot
    // be written is left as it was: neither is reported.
    if (picDest_->HasPicture() && SaveBitmapFile(picDest_->Picture(), *file)) {
        ReportState(L"saved");
    }
}

std::optional<std::string> FormMain::Ask(std::string_view prompt, std::string_view defaultAnswer)
{
    const std::optional<std::wstring> reply =
        AskText(window_, font_, dpi_, Wide(prompt), Wide(defaultAnswer));
    if (!reply) {
        return std::nullopt;
    }
    return Narrow(*reply);
}

void FormMain::ShowMessage(std::string_view text)
{
    win32::ShowMessage(window_, Wide(text));
}

int FormMain::WindowInnerWidth()
{
    // Half the window is half the whole inner area, a vertical scroll bar
    // or not, so that showing the bar moves nothing.
    RECT inner;
    GetClientRect(window_, &inner);
    const bool bar = (GetWindowLongPtrW(window_, GWL_STYLE) & WS_VSCROLL) != 0;
    return inner.right + (bar ? GetSystemMetrics(SM_CXVSCROLL) : 0);
}

int FormMain::SourceOuterWidth()
{
    return picSrc_->OuterWidth();
}
int FormMain::SourceInnerWidth()
{
    return picSrc_->InnerWidth();
}
int FormMain::SourceInnerHeight()
{
    return picSrc_->InnerHeight();
}

// The core speaks of places as the layout made them; on the screen a
// scrolled control stands shifted by the scroll offset.
void FormMain::SetResultLabelLeft(int left)
{
    SetWindowPos(lblDest_, nullptr, left - scroll_.x, PlaceInParent(lblDest_).top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int FormMain::ResultLabelLeft()
{
    return PlaceInParent(lblDest_).left + scroll_.x;
}

BoxSizes FormMain::ResultBoxSizes()
{
    return {picDest_->OuterWidth(), picDest_->OuterHeight(), picDest_->InnerWidth(),
            picDest_->InnerHeight()};
}

void FormMain::MoveAndResizeResult(const Rect &outer)
{
    picDest_->MoveAndResize(outer.left - scroll_.x, outer.top - scroll_.y, outer.width,
                            outer.height);
    UpdateScrollBars();
}

void FormMain::LetPendingMessagesRun()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Left for the main loop, which ends on it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        Dispatch(msg);
    }
}

BoxSurface FormMain::ResultSurface()
{
    return picDest_->Surface();
}
BoxSurface FormMain::SourceSurface()
{
    return picSrc_->Surface();
}
void FormMain::RefreshResult()
{
    picDest_->Refresh();
}

void FormMain::KeepResultAsPicture()
{
    picDest_->KeepImageAsPicture();
    ReportState(L"result " + std::to_wstring(picDest_->Picture().width) + L"x" +
                std::to_wstring(picDest_->Picture().height));
    ReportResultPlace();
}

void FormMain::ReportResultPlace()
{
    RECT inner;
    GetClientRect(picDest_->Handle(), &inner);
    MapWindowPoints(picDest_->Handle(), window_, reinterpret_cast<POINT *>(&inner), 2);
    ReportState(L"place picDest " + RectText(inner));
    // The result box's frame and the label as they stand on the screen: the
    // label's left edge is where the box's frame begins.
    for (const std::string_view name : {std::string_view("picDest"), std::string_view("lblDest")}) {
        ReportState(L"outer " + Wide(name) + L" " + RectText(PlaceInParent(ControlHandle(name))));
    }
}

void FormMain::UpdateScrollBars()
{
    if (updatingBars_ || !window_ || !picSrc_ || !picDest_) {
        return;
    }
    updatingBars_ = true;
    // The controls' extent as the layout places them, unscrolled.
    POINT extent{0, 0};
    for (HWND child = GetWindow(window_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const RECT outer = PlaceInParent(child);
        extent.x = std::max<LONG>(extent.x, outer.right + scroll_.x);
        extent.y = std::max<LONG>(extent.y, outer.bottom + scroll_.y);
    }
    // Showing one bar narrows the inner area and may call for the other:
    // twice settles it.
    for (int round = 0; round < 2; ++round) {
        RECT inner;
        GetClientRect(window_, &inner);
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMax = extent.x - 1;
        info.nPage = static_cast<UINT>(inner.right);
        info.nPos = scroll_.x;
        SetScrollInfo(window_, SB_HORZ, &info, TRUE);
        info.nMax = extent.y - 1;
        info.nPage = static_cast<UINT>(inner.bottom);
        info.nPos = scroll_.y;
        SetScrollInfo(window_, SB_VERT, &info, TRUE);
    }
    // The system clamps the positions to the new ranges.
    ScrollTo(GetScrollPos(window_, SB_HORZ), GetScrollPos(window_, SB_VERT));
    updatingBars_ = false;
}

void FormMain::ScrollTo(int x, int y)
{
    if (x == scroll_.x && y == scroll_.y) {
        return;
    }
    ScrollWindowEx(window_, scroll_.x - x, scroll_.y - y, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scroll_ = {x, y};
    SetScrollPos(window_, SB_HORZ, x, TRUE);
    SetScrollPos(window_, SB_VERT, y, TRUE);
    ReportState(L"scroll " + std::to_wstring(x) + L" " + std::to_wstring(y));
    ReportResultPlace();
}

void FormMain::Scroll(int bar, WORD request, int lines)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(window_, bar, &info)) {
        return;
    }
    int pos = info.nPos;
    const int line = MulDiv(16, dpi_, kStandardDpi) * lines;
    switch (request) {
    case SB_LINEUP:
        pos -= line;
        break;
    case SB_LINEDOWN:
        pos += line;
        break;
    case SB_PAGEUP:
        pos -= static_cast<int>(info.nPage);
        break;
    case SB_PAGEDOWN:
        pos += static_cast<int>(info.nPage);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        pos = info.nTrackPos;
        break;
    case SB_TOP:
        pos = info.nMin;
        break;
    case SB_BOTTOM:
        pos = info.nMax;
        break;
    default:
        return;
    }
    const int last = std::max(info.nMin, info.nMax - std::max(static_cast<int>(info.nPage) - 1, 0));
    pos = std::clamp(pos, info.nMin, last);
    if (bar == SB_HORZ) {
        ScrollTo(pos, scroll_.y);
    } else {
        ScrollTo(scroll_.x, pos);
    }
}

}  // namespace velorin::app::win32
