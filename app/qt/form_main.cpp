#include "form_main.h"

#include "app_error.h"
#include "app_icon.h"
#include "default_button_rule.h"
#include "inner_area_scroller.h"
#include "layout.h"
#include "picture_box.h"
#include "picture_files.h"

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
#include <map>
#include <vector>

namespace velorin::app {

namespace {
// Qt draws in pixels of its own that it scales to the screen itself, so the
// layout stays at the standard density.
constexpr int kLayoutDpi = kStandardDpi;

QRect PlaceOf(const Rect &twips)
{
    const Rect pixels = ToPixels(twips, kLayoutDpi);
    return {pixels.left, pixels.top, pixels.width, pixels.height};
}

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The platform layer's timer, linked directly; the window holds its 1 ms
// period from the load step to the unload step.
class PlatformClock : public MillisecondClock {
public:
    uint32_t Milliseconds() override { return timeGetTime(); }
};
}  // namespace

FormMain::FormMain(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(FromUtf8(kWindowCaption));
    setWindowIcon(AppIcon());
    CreateControls();
    // The window's own place, not one the window manager picks.
    setGeometry(PlaceOf(kWindowInnerArea));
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
    // where two overlap.  The ones that take the focus are kept by tab
    // index for the tab order below; the labels never take it.
    std::map<int, QWidget *> byTabIndex;
    for (const ControlLayout &control : kControls) {
        const QString name = FromUtf8(control.name);
        QWidget *made = nullptr;
        switch (control.kind) {
        case ControlKind::kPushButton:
            // "&O": Alt+O presses the button and the O is underlined.
            made = new QPushButton(FromUtf8(control.caption), this);
            break;
        case ControlKind::kPictureBox:
            // Only the source sizes itself to its picture.
            made = new PictureBox(name == QLatin1String("picSrc"), this);
            break;
        case ControlKind::kLabel: {
            auto *label = new QLabel(FromUtf8(control.caption), this);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            made = label;
            break;
        }
        case ControlKind::kFileDialog:
            // Our own dialog rather than the desktop's, so that it looks and
            // behaves the same everywhere and can be driven in tests.
            dlgFile_ = new QFileDialog(this);
            dlgFile_->setObjectName(name);
            dlgFile_->setOption(QFileDialog::DontUseNativeDialog, true);
            dlgFile_->setNameFilter(FromUtf8(kFileFilterCaption));
            dlgFile_->setDefaultSuffix(FromUtf8(kDefaultExtension));
            continue;
        }
        made->setObjectName(name);
        made->setGeometry(PlaceOf(control.twips));
        if (control.kind != ControlKind::kLabel) {
            byTabIndex[control.tabIndex] = made;
        }
    }
    cmdBltOld_ = findChild<QPushButton *>(QStringLiteral("cmdBltOld"), Qt::FindDirectChildrenOnly);
    cmdBlt_ = findChild<QPushButton *>(QStringLiteral("cmdBlt"), Qt::FindDirectChildrenOnly);
    picDest_ = findChild<PictureBox *>(QStringLiteral("picDest"), Qt::FindDirectChildrenOnly);
    picSrc_ = findChild<PictureBox *>(QStringLiteral("picSrc"), Qt::FindDirectChildrenOnly);
    cmdSave_ = findChild<QPushButton *>(QStringLiteral("cmdSave"), Qt::FindDirectChildrenOnly);
    cmdOpen_ = findChild<QPushButton *>(QStringLiteral("cmdOpen"), Qt::FindDirectChildrenOnly);
    lblDest_ = findChild<QLabel *>(QStringLiteral("lblDest"), Qt::FindDirectChildrenOnly);

    // Tab order by tab index.  The order closes into a ring, and the window
    // opens on its first control.
    std::vector<QWidget *> ring;
    for (const auto &entry : byTabIndex) {
        ring.push_back(entry.second);
    }
    for (size_t i = 0; i < ring.size(); ++i) {
        setTabOrder(ring[i], ring[(i + 1) % ring.size()]);
    }
    ring.front()->setFocus(Qt::OtherFocusReason);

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
    TransferAtSourceSize(*this, library_);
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

std::optional<std::string> FormMain::Ask(std::string_view prompt, std::string_view defaultAnswer)
{
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(FromUtf8(prompt));
    dialog.setTextValue(FromUtf8(defaultAnswer));
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue().toStdString();
}

void FormMain::TransferCommand(int16_t mode)
{
    PlatformClock clock;
    velorin::app::TransferCommand(*this, library_, clock, mode);
}

void FormMain::Blt(int16_t w, int16_t h, int16_t mode)
{
    velorin::app::Blt(*this, library_, w, h, mode);
}

int FormMain::Dpi()
{
    return kLayoutDpi;
}

int FormMain::WindowInnerWidth()
{
    // Half the window is half the whole inner area, scroll bars or not.
    return width();
}

int FormMain::SourceOuterWidth()
{
    return picSrc_->width();
}

int FormMain::SourceInnerWidth()
{
    return picSrc_->InnerWidth();
}

int FormMain::SourceInnerHeight()
{
    return picSrc_->InnerHeight();
}

// The transfer works in the places of the content unscrolled; a scrolled
// control stands shifted by the offset, read afresh at each move since a
// move can change it.
void FormMain::SetResultLabelLeft(int left)
{
    lblDest_->move(left - scroller_->Offset().x(), lblDest_->y());
}

int FormMain::ResultLabelLeft()
{
    return lblDest_->x() + scroller_->Offset().x();
}

BoxSizes FormMain::ResultBoxSizes()
{
    return {picDest_->width(), picDest_->height(), picDest_->InnerWidth(), picDest_->InnerHeight()};
}

void FormMain::MoveAndResizeResult(const Rect &outer)
{
    picDest_->MoveAndResize(outer.left - scroller_->Offset().x(),
                            outer.top - scroller_->Offset().y(), outer.width, outer.height);
    // At half the window the result lies over the source; the fresh result
    // goes on top so that it can be seen.
    picDest_->raise();
}

void FormMain::LetPendingMessagesRun()
{
    QCoreApplication::processEvents();
}

BoxSurface FormMain::ResultSurface()
{
    return {picDest_->Surface(), picDest_->InnerWidth(), picDest_->InnerHeight()};
}

BoxSurface FormMain::SourceSurface()
{
    return {picSrc_->Surface(), picSrc_->InnerWidth(), picSrc_->InnerHeight()};
}

void FormMain::RefreshResult()
{
    picDest_->Refresh();
}

void FormMain::KeepResultAsPicture()
{
    picDest_->KeepImageAsPicture();
}

void FormMain::ShowMessage(std::string_view text)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(FromUtf8(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

}  // namespace velorin::app
