// FormMain as a native window: the nine controls of the layout on a
// top-level window, the load and unload steps, and the four commands.  What
// the commands do beyond drawing and asking (the prompts' readings, the
// layout of the result, the library call, the timing, the error texts) is
// the core's: this class is the TransferFront it works through.
#ifndef VELORIN_APP_WIN32_FORM_MAIN_H
#define VELORIN_APP_WIN32_FORM_MAIN_H

#include "picture_box.h"
#include "transfer.h"
#include "velorin_declarations.h"
#include "winmm_timer.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

namespace velorin::app::win32 {

class FormMain : public TransferFront {
public:
    // Creates the window and its controls, runs the load step and shows it.
    // Throws AppError when the load step fails.
    FormMain(HINSTANCE instance, int show);
    ~FormMain() override;
    FormMain(const FormMain &) = delete;
    FormMain &operator=(const FormMain &) = delete;

    // Serves the window until it is closed; the exit code.
    int Run();

    // TransferFront.
    std::optional<std::string> Ask(std::string_view prompt,
                                   std::string_view defaultAnswer) override;
    void ShowMessage(std::string_view text) override;
    int Dpi() override { return dpi_; }
    int WindowInnerWidth() override;
    int SourceOuterWidth() override;
    int SourceInnerWidth() override;
    int SourceInnerHeight() override;
    void SetResultLabelLeft(int left) override;
    int ResultLabelLeft() override;
    BoxSizes ResultBoxSizes() override;
    void MoveAndResizeResult(const Rect &outer) override;
    void LetPendingMessagesRun() override;
    BoxSurface ResultSurface() override;
    BoxSurface SourceSurface() override;
    void RefreshResult() override;
    void KeepResultAsPicture() override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // The control's window, or nullptr for the file dialog, which has none.
    HWND CreateControl(const ControlLayout &control);
    // The window of the layout's control of that name.
    HWND ControlHandle(std::string_view name) const;
    // Whether the dialog manager took msg (Tab, Enter, Escape, Alt+O);
    // otherwise it is translated and dispatched.
    void Dispatch(MSG &msg);
    // Follows the focus: the push button that has it is the default one,
    // otherwise cmdBlt is; each move is reported.
    void FocusMoved();
    // The button Enter presses with the focus on focus: that push button
    // itself, otherwise the layout's default one (cmdBlt).
    HWND DefaultButtonFor(HWND focus) const;
    void UnloadStep();

    void OpenCommand();
    void SaveCommand();
    // The common file dialog; the chosen name, or nothing when it was
    // cancelled or failed.
    std::optional<std::wstring> ChooseFile(bool forSaving);

    // Scroll bars for controls that reach past the inner area.
    void UpdateScrollBars();
    void ScrollTo(int x, int y);
    // A scroll bar's request; the line requests move that many lines.
    void Scroll(int bar, WORD request, int lines = 1);
    // Where picDest's inner area stands in the window's inner area now.
    void ReportResultPlace();

    HINSTANCE instance_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    int dpi_ = kStandardDpi;
    HWND cmdBltOld_ = nullptr;
    HWND cmdBlt_ = nullptr;
    HWND cmdSave_ = nullptr;
    HWND cmdOpen_ = nullptr;
    HWND lblDest_ = nullptr;
    std::unique_ptr<PictureBox> picDest_;
    std::unique_ptr<PictureBox> picSrc_;
    HWND focus_ = nullptr;  // the control that had the focus last
    // dlgFile's file name, kept between uses by both commands.
    std::wstring fileName_;

    WinmmTimer timer_;
    VelorinDeclarations library_;
    bool periodHeld_ = false;

    POINT scroll_{0, 0};
    bool updatingBars_ = false;
};

}  // namespace velorin::app::win32

#endif
