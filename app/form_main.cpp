#include "form_main.h"

#include "app_error.h"
#include "app_icon.h"
#include "default_button_rule.h"
#include "picture_box.h"
#include "picture_files.h"
#include "reply_number.h"

#include <platform/platform.h>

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
    setWindowIcon(appIcon());
    createControls();
    // The window's own place, not one the window manager picks.
    setGeometry(kInnerArea);
    loadStep();
}

FormMain::~FormMain()
{
    // A window destroyed without being closed still gives the period back,
    // so the load and unload steps always pair up.
    unloadStep();
}

void FormMain::createControls()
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

    connect(cmdOpen_, &QPushButton::clicked, this, &FormMain::openCommand);
    connect(cmdSave_, &QPushButton::clicked, this, &FormMain::saveCommand);
    connect(cmdBlt_, &QPushButton::clicked, this, [this] { transferCommand(0); });
    connect(cmdBltOld_, &QPushButton::clicked, this, [this] { transferCommand(1); });
}

void FormMain::loadStep()
{
    // The clock read around each transfer then advances in 1 ms steps for
    // the window's whole life, not only around the timed span.
    timeBeginPeriod(1);
    timerPeriodHeld_ = true;
}

void FormMain::unloadStep()
{
    if (!timerPeriodHeld_) {
        return;
    }
    timerPeriodHeld_ = false;
    timeEndPeriod(1);
}

void FormMain::closeEvent(QCloseEvent *event)
{
    unloadStep();
    event->accept();
}

std::optional<QString> FormMain::chooseFile(bool forSaving)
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

void FormMain::openCommand()
{
    const std::optional<QString> file = chooseFile(false);
    if (!file) {
        return;
    }
    // A file that is not a picture, or that the box cannot take, leaves the
    // source as it was; the transfer at the source's size runs all the same.
    const QImage picture = loadPicture(*file);
    if (!picture.isNull()) {
        try {
            picSrc_->setPicture(picture);
        } catch (const AppError &) {
        }
    }
    int16_t w = 0;
    int16_t h = 0;
    try {
        w = roundToInt16(picSrc_->innerWidth());
        h = roundToInt16(picSrc_->innerHeight());
    } catch (const AppError &) {
        return;  // a size beyond 16 bits cannot be asked for
    }
    blt(w, h, 0);
}

void FormMain::saveCommand()
{
    const std::optional<QString> file = chooseFile(true);
    if (!file) {
        return;
    }
    // Before the first transfer there is no result; a file that cannot be
    // written is left as it was.  Neither is reported.
    if (picDest_->hasPicture()) {
        savePictureAsBitmap(picDest_->picture(), *file);
    }
}

std::optional<int16_t> FormMain::askSize(const QString &prompt, int defaultAnswer)
{
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    dialog.setTextValue(QString::number(defaultAnswer));
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;  // cancelled: the command ends quietly
    }
    try {
        return replyToInt16(dialog.textValue());
    } catch (const AppError &error) {
        showMessage(error.message());
        return std::nullopt;
    }
}

void FormMain::transferCommand(int16_t mode)
{
    const std::optional<int16_t> w = askSize(QStringLiteral("幅？"), picSrc_->innerWidth());
    if (!w) {
        return;
    }
    const std::optional<int16_t> h = askSize(QStringLiteral("高さ？"), picSrc_->innerHeight());
    if (!h) {
        return;
    }
    const DWORD start = timeGetTime();
    blt(*w, *h, mode);
    // Unsigned subtraction gives the right span even when the 32-bit count
    // wraps between the two readings.
    const DWORD elapsed = timeGetTime() - start;
    showMessage(QStringLiteral("処理時間:") + QString::number(elapsed) + QStringLiteral("ms"));
}

void FormMain::blt(int16_t w, int16_t h, int16_t mode)
{
    try {
        // Place the result label: beside the source, or at half the window
        // once the source reaches that far.  Single precision, as the
        // layout has always computed it.
        const float a = static_cast<float>(picSrc_->width() + 16);
        const float b = static_cast<float>(width()) / 2.0f;
        const float left = a < b ? a : b;
        lblDest_->move(roundToInt(left), lblDest_->y());

        // The result box follows the label; its inner area becomes w x h,
        // whatever its frame takes.
        const int labelLeft = lblDest_->x();
        const int frameWidth = picDest_->width() - picDest_->innerWidth();
        const int frameHeight = picDest_->height() - picDest_->innerHeight();
        const float outerWidth = static_cast<float>(w) + static_cast<float>(frameWidth);
        const float outerHeight = static_cast<float>(h) + static_cast<float>(frameHeight);
        picDest_->moveAndResize(labelLeft, kResultTop, roundToInt(outerWidth),
                                roundToInt(outerHeight));

        // Let the resize and repaint through before the library holds the
        // thread.
        QCoreApplication::processEvents();

        const HDC dest = picDest_->surface();
        const HDC source = picSrc_->surface();
        const int32_t wDest = picDest_->innerWidth();
        const int32_t hDest = picDest_->innerHeight();
        const int32_t wSrc = picSrc_->innerWidth();
        const int32_t hSrc = picSrc_->innerHeight();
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

        picDest_->refresh();
        picDest_->keepImageAsPicture();
    } catch (const AppError &error) {
        showMessage(error.message());
    } catch (const std::bad_alloc &) {
        showMessage(standardErrorMessage(kOutOfMemory));
    }
}

void FormMain::showMessage(const QString &text)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

}  // namespace velorin::app
