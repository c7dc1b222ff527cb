#include "form_main.h"

#include "app_error.h"
#include "app_icon.h"
#include "default_button_rule.h"
#include "inner_area_scroller.h"
#include "picture_box.h"
#include "picture_files.h"
#include "reply_number.h"

#include <velorin/platform.h>

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace velorin::app {

namespace {
// The window's inner area on the screen and the controls' places, in
// pixels of the inner area.
constexpr QRect kInnerArea(80, 102, 629, 399);
constexpr int kResultTop = 64;
}  // namespace

FormMain::FormMain(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("vlrStretchBltによる拡大縮小"));
    setWindowIcon(AppIcon());
    CreateControls();
    // The window's own place, not one the window manager picks.
    setGeometry(kInnerArea);
    LoadStep();
}

FormMain::~FormMain()
{
    // A window destroyed without being closed still gives the period back,
    // so the load and unload steps always pair up.
    UnloadStep();
}

void FormMain::CreateControls()
{
    // Created in the order the layout keeps them; later controls lie on top
    // where two overlap.
    auto button = [this](const char *name, const QString &caption, QRect place) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(place);
        return b;
    };
    auto label = [this](const char *name, const QString &caption, QRect place) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(place);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };

    cmdBltOld_ = button("cmdBltOld", QStringLiteral("前の方法"), QRect(184, 8, 81, 25));
    cmdBlt_ = button("cmdBlt", QStringLiteral("転送"), QRect(96, 8, 81, 25));
    picDest_ = new PictureBox(false, this);
    picDest_->setObjectName(QStringLiteral("picDest"));
    picDest_->setGeometry(96, 64, 81, 65);
    picSrc_ = new PictureBox(true, this);
    picSrc_->setObjectName(QStringLiteral("picSrc"));
    picSrc_->setGeometry(8, 64, 81, 65);
    cmdSave_ = button("cmdSave", QStringLiteral("保存"), QRect(272, 8, 81, 25));
    // "&O": Alt+O presses the button and the O is underlined.
    cmdOpen_ = button("cmdOpen", QStringLiteral("開く(&O)"), QRect(8, 8, 81, 25));

    // Our own dialog rather than the desktop's, so that it looks and
    // behaves the same everywhere and can be driven in tests.
    dlgFile_ = new QFileDialog(this);
    dlgFile_->setObjectName(QStringLiteral("dlgFile"));
    dlgFile_->setOption(QFileDialog::DontUseNativeDialog, true);
    dlgFile_->setNameFilter(QStringLiteral("ビットマップ(*.bmp)"));
    dlgFile_->setDefaultSuffix(QStringLiteral("bmp"));

    lblDest_ = label("lblDest", QStringLiteral("変更後"), QRect(96, 40, 73, 17));
    lblSrc_ = label("lblSrc", QStringLiteral("元画像"), QRect(8, 40, 81, 17));

    // Tab order by tab index; the labels never take the focus.
    setTabOrder(picDest_, cmdOpen_);
    setTabOrder(cmdOpen_, cmdSave_);
    setTabOrder(cmdSave_, picSrc_);
    setTabOrder(picSrc_, cmdBlt_);
    setTabOrder(cmdBlt_, cmdBltOld_);
    setTabOrder(cmdBltOld_, picDest_);
    picDest_->setFocus(Qt::OtherFocusReason);

    new DefaultButtonRule(this, cmdBlt_);
    // After every control, so that its bars lie over them all.
    scroller_ = new InnerAreaScroller(this);

    connect(cmdOpen_, &QPushButton::clicked, this, &FormMain::OpenCommand);
    connect(cmdSave_, &QPushButton::clicked, this, &FormMain::SaveCommand);
    connect(cmdBlt_, &QPushButton::clicked, this, [this] { TransferCommand(0); });
    connect(cmdBltOld_, &QPushButton::clicked, this, [this] { TransferCommand(1); });
}

void FormMain::LoadStep()
{
    // The clock read around each transfer then advances in 1 ms steps for
    // the window's whole life, not only around the timed span.
    timeBeginPeriod(1);
    timerPeriodHeld_ = true;
}

void FormMain::UnloadStep()
{
    if (!timerPeriodHeld_) {
        return;
    }
    timerPeriodHeld_ = false;
    timeEndPeriod(1);
}

void FormMain::closeEvent(QCloseEvent *event)
{
    UnloadStep();
    event->accept();
}

std::optional<QString> FormMain::ChooseFile(bool forSaving)
{
    if (forSaving) {
        dlgFile_->setAcceptMode(QFileDialog::AcceptSave);
        dlgFile_->setFileMode(QFileDialog::AnyFile);
    } else {
        dlgFile_->setAcceptMode(QFileDialog::AcceptOpen);
        dlgFile_->setFileMode(QFileDialog::ExistingFile);
    }
    // The name chosen last, by either command, is offered again.
    if (!fileName_.isEmpty()) {
        dlgFile_->selectFile(fileName_);
    }
    const int result = dlgFile_->exec();
    // The name field's completion list is a window of its own.  Enter can
    // accept the dialog while it shows, and it then stays on the screen over
    // the window, where it would take the next click meant for a button.
    for (QCompleter *completer : dlgFile_->findChildren<QCompleter *>()) {
        if (QAbstractItemView *list = completer->popup(); list != nullptr && list->isVisible()) {
            list->hide();
        }
    }
    if (result != QDialog::Accepted) {
        return std::nullopt;  // a cancel ends the command, nothing done
    }
    const QStringList chosen = dlgFile_->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) {
        return std::nullopt;
    }
    fileName_ = chosen.first();
    return fileName_;
}

void FormMain::OpenCommand()
{
    const std::optional<QString> file = ChooseFile(false);
    if (!file) {
        return;
    }
    // A file that is not a picture, or that the box cannot take, leaves the
    // source as it was; the transfer at the source's size runs all the same.
    const QImage picture = LoadPicture(*file);
    if (!picture.isNull()) {
        try {
            picSrc_->SetPicture(picture);
        } catch (const AppError &) {
        }
    }
    int16_t w = 0;
    int16_t h = 0;
    try {
        w = RoundToInt16(picSrc_->InnerWidth());
        h = RoundToInt16(picSrc_->InnerHeight());
    } catch (const AppError &) {
        return;  // a size beyond 16 bits cannot be asked for
    }
    Blt(w, h, 0);
}

void FormMain::SaveCommand()
{
    const std::optional<QString> file = ChooseFile(true);
    if (!file) {
        return;
    }
    // Before the first transfer there is no result; a file that cannot be
    // written is left as it was.  Neither is reported.
    if (picDest_->HasPicture()) {
        SavePictureAsBitmap(picDest_->Picture(), *file);
    }
}

std::optional<int16_t> FormMain::AskSize(const QString &prompt, int defaultAnswer)
{
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    dialog.setTextValue(QString::number(defaultAnswer));
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;  // cancelled: the command ends quietly
    }
    try {
        return ReplyToInt16(dialog.textValue());
    } catch (const AppError &error) {
        ShowMessage(error.Message());
        return std::nullopt;
    }
}

void FormMain::TransferCommand(int16_t mode)
{
    const std::optional<int16_t> w = AskSize(QStringLiteral("幅？"), picSrc_->InnerWidth());
    if (!w) {
        return;
    }
    const std::optional<int16_t> h = AskSize(QStringLiteral("高さ？"), picSrc_->InnerHeight());
    if (!h) {
        return;
    }
    const DWORD start = timeGetTime();
    Blt(*w, *h, mode);
    // Unsigned subtraction gives the right span even when the 32-bit count
    // wraps between the two readings.
    const DWORD elapsed = timeGetTime() - start;
    ShowMessage(QStringLiteral("処理時間:") + QString::number(elapsed) + QStringLiteral("ms"));
}

void FormMain::Blt(int16_t w, int16_t h, int16_t mode)
{
    try {
        // Place the result label: beside the source, or at half the window
        // once the source reaches that far.  Single precision, as the
        // layout has always computed it.  The places are those of the
        // content unscrolled, and half the window is half the whole inner
        // area, scroll bars or not; a scrolled control stands shifted by the
        // offset, read afresh at each move since a move can change it.
        const float a = static_cast<float>(picSrc_->width() + 16);
        const float b = static_cast<float>(width()) / 2.0f;
        const float left = a < b ? a : b;
        lblDest_->move(RoundToInt(left) - scroller_->Offset().x(), lblDest_->y());

        // The result box follows the label; its inner area becomes w x h,
        // whatever its frame takes.
        const int labelLeft = lblDest_->x() + scroller_->Offset().x();
        const int frameWidth = picDest_->width() - picDest_->InnerWidth();
        const int frameHeight = picDest_->height() - picDest_->InnerHeight();
        const float outerWidth = static_cast<float>(w) + static_cast<float>(frameWidth);
        const float outerHeight = static_cast<float>(h) + static_cast<float>(frameHeight);
        picDest_->MoveAndResize(labelLeft - scroller_->Offset().x(),
                                kResultTop - scroller_->Offset().y(), RoundToInt(outerWidth),
                                RoundToInt(outerHeight));
        // At half the window the result lies over the source; the fresh
        // result goes on top so that it can be seen.
        picDest_->raise();

        // Let the resize and repaint through before the library holds the
        // thread.
        QCoreApplication::processEvents();

        const HDC dest = picDest_->Surface();
        const HDC source = picSrc_->Surface();
        const int32_t wDest = picDest_->InnerWidth();
        const int32_t hDest = picDest_->InnerHeight();
        const int32_t wSrc = picSrc_->InnerWidth();
        const int32_t hSrc = picSrc_->InnerHeight();
        switch (mode) {
        case 0:
            library_.vlrStretchBltFast(dest, 0, 0, wDest, hDest, source, 0, 0, wSrc, hSrc);
            break;
        case 1:
            library_.vlrStretchBlt(dest, 0, 0, wDest, hDest, source, 0, 0, wSrc, hSrc);
            break;
        default:
            break;
        }

        picDest_->Refresh();
        picDest_->KeepImageAsPicture();
    } catch (const AppError &error) {
        ShowMessage(error.Message());
    } catch (const std::bad_alloc &) {
        ShowMessage(StandardErrorMessage(kOutOfMemory));
    }
}

void FormMain::ShowMessage(const QString &text)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

}  // namespace velorin::app
