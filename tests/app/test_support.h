// Shared pieces of the program's tests: a window under test, pictures,
// and the library's own answer for a scaling, computed on surfaces the
// test makes itself.
#ifndef VELORIN_TESTS_APP_TEST_SUPPORT_H
#define VELORIN_TESTS_APP_TEST_SUPPORT_H

#include "form_main.h"
#include "picture_box.h"

#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <memory>

namespace velorin::test {

// A window built and shown as the program does it.
struct Window {
    Window();
    ~Window();
    velorin::app::FormMain *form;
    QPushButton *Button(const char *name) const;
    velorin::app::PictureBox *Box(const char *name) const;
    QLabel *Label(const char *name) const;
    QFileDialog *Dialog() const;
};

// Pixels that differ from their neighbours in every lane, from a seed.
QImage PatternImage(int width, int height, quint32 seed);

// What the library draws for src scaled to w x h through entry mode
// (0 buffered, 1 direct), into a fresh bitmap of the size the result box
// uses.  Pixels come back opaque, as the program shows them.
QImage LibraryScaled(const QImage &src, int w, int h, int mode);

// Index of the first pixel where a and b differ, as text, or "" if the
// images are equal in size and pixels (ignoring the fourth byte).
QString FirstDifference(const QImage &a, const QImage &b);

// The standard texts the user sees, as the program must show them.
inline const QString kFileNotFound = QStringLiteral("ファイルが見つかりません。");
inline const QString kEntryPointNotFound =
    QStringLiteral("DLL エントリ ポイントが見つかりません。");
inline const QString kInvalidValue = QStringLiteral("プロパティの値が不正です。");
inline const QString kOutOfMemory = QStringLiteral("メモリが不足しています。");
inline const QString kOverflow = QStringLiteral("オーバーフローしました。");
inline const QString kTypeMismatch = QStringLiteral("型が一致しません。");

}  // namespace velorin::test

#endif
