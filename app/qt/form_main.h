// The program's one window: open a picture, scale it through either entry
// of the library, show the time it took, save the result.  The transfer's
// steps, the layout arithmetic and the replies' reading are the core's;
// this window draws and asks for it.
#ifndef VELORIN_APP_QT_FORM_MAIN_H
#define VELORIN_APP_QT_FORM_MAIN_H

#include "transfer.h"
#include "velorin_declarations.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

class QFileDialog;
class QLabel;
class QPushButton;

namespace velorin::app {

class PictureBox;
class DefaultButtonRule;
class InnerAreaScroller;

class FormMain : public QWidget, private TransferFront {
    Q_OBJECT
public:
    // The load step runs here, once the controls exist and before the
    // window is first shown.
    explicit FormMain(QWidget *parent = nullptr);
    ~FormMain() override;

    // The transfer procedure: lays out the result for w x h, calls the
    // entry for mode (0 buffered, 1 direct, others none), keeps the result.
    // Reports every failure in a message box and never fails its caller.
    void Blt(int16_t w, int16_t h, int16_t mode);

    // The library declaration module the window calls through.
    VelorinDeclarations &Library() { return library_; }

    // The scroll bars that show the rest of a picture reaching past the
    // inner area.
    InnerAreaScroller &Scroller() { return *scroller_; }

public slots:
    void OpenCommand();
    void SaveCommand();
    void TransferCommand(int16_t mode);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls();
    void LoadStep();
    void UnloadStep();
    // What the transfer asks of the window.
    std::optional<std::string> Ask(std::string_view prompt,
                                   std::string_view defaultAnswer) override;
    void ShowMessage(std::string_view text) override;
    int Dpi() override;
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
    // Shows dlgFile for opening or saving; the chosen name, or nothing when
    // the user cancelled.
    std::optional<QString> ChooseFile(bool forSaving);

    QPushButton *cmdBltOld_ = nullptr;
    QPushButton *cmdBlt_ = nullptr;
    PictureBox *picDest_ = nullptr;
    PictureBox *picSrc_ = nullptr;
    QPushButton *cmdSave_ = nullptr;
    QPushButton *cmdOpen_ = nullptr;
    QFileDialog *dlgFile_ = nullptr;
    QLabel *lblDest_ = nullptr;
    InnerAreaScroller *scroller_ = nullptr;

    VelorinDeclarations library_;
    // The dialog's file name, kept between the open and save commands.
    QString fileName_;
    bool timerPeriodHeld_ = false;
};

}  // namespace velorin::app

#endif
