/*
 * Helpers shared by the app tests. Window builds a FormMain, shows it, waits until it is exposed
 * and active, and then finds its children by object name. PatternImage makes a repeatable random
 * picture from a seed. LibraryScaled runs the library's two scaling entry points on memory device
 * contexts and bitmaps it creates and frees itself. FirstDifference reports the first size or
 * pixel mismatch as text. AwaitOtherThreadsEnded polls /proc until only the calling thread is
 * left.
 */
#include "test_support.h"

#include <velorin/platform.h>
#include <velorin/velorin.h>

#include <unistd.h>
#include <QRandomGenerator>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velorin::test {

namespace {

// The names of this process's threads other than the caller's.
std::vector<std::string> OtherThreads()
{
    // gettid gives the calling thread's kernel id, which is also the name of its entry under
    // /proc/self/task, so comparing file names skips exactly the caller.
    const std::string self = std::to_string(gettid());
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a /proc that cannot be opened gives an empty list instead of
    // an exception, and AwaitOtherThreadsEnded then takes that as every thread having ended.
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) {
            continue;
        }
        std::string name;
        // When the read yields nothing, for example because the thread ended after it was listed,
        // the numeric thread id is reported instead of a name.
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name.empty() ? task.path().filename().string() : name);
    }
    return names;
}

}  // namespace

// Polls every 10 ms with a one-minute limit. On timeout it prints each remaining thread to stderr
// and returns normally, so the caller cannot tell from the return whether the wait succeeded.
void AwaitOtherThreadsEnded()
{
    // Qt's global pool keeps idle threads for half a minute; the
    // application's end has told them to finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!OtherThreads().empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The list is read again here instead of being reused, so the report names the threads
            // alive at the moment the wait gives up.
            for (const std::string &name : OtherThreads()) {
                std::fprintf(stderr, "thread still running at exit: %s\n", name.c_str());
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waiting for exposure and activation lets later key and focus events reach a window that is
// already on screen and focused. A timeout only warns, which leaves the failure to the test's own
// assertions.
Window::Window() : form(new velorin::app::FormMain)
{
    form->show();
    form->activateWindow();
    if (!QTest::qWaitForWindowExposed(form)) {
        qWarning("window not exposed");
    }
    if (!QTest::qWaitForWindowActive(form)) {
        qWarning("window not active");
    }
}

Window::~Window()
{
    // close runs the window's close handling first, as a user's close would, before the object is
    // destroyed.
    form->close();
    delete form;
}

// findChild searches all descendants by object name and returns null when no widget of that type
// has the name, so callers must check the result.
QPushButton *Window::Button(const char *name) const
{
    return form->findChild<QPushButton *>(QLatin1String(name));
}

velorin::app::PictureBox *Window::Box(const char *name) const
{
    return form->findChild<velorin::app::PictureBox *>(QLatin1String(name));
}

QLabel *Window::Label(const char *name) const
{
    return form->findChild<QLabel *>(QLatin1String(name));
}

QFileDialog *Window::Dialog() const
{
    return form->findChild<QFileDialog *>(QStringLiteral("dlgFile"));
}

QImage PatternImage(int width, int height, quint32 seed)
{
    // Every pixel gets 24 random bits with the top byte forced to FF, so the same size and seed
    // always give the same image.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = 0xFF000000u | (random.generate() & 0x00FFFFFFu);
        }
    }
    return image;
}

QImage LibraryScaled(const QImage &src, int w, int h, int mode)
{
    // Converting to RGB32 gives one 32-bit word per pixel, the layout SetDIBits copies with the
    // top-down BITMAPINFO.
    const QImage source = src.convertToFormat(QImage::Format_RGB32);
    HDC srcDc = CreateCompatibleDC(0);
    HBITMAP srcBm = CreateCompatibleBitmap(srcDc, source.width(), source.height());
    HGDIOBJ srcStock = SelectObject(srcDc, srcBm);
    BITMAPINFO srcInfo = PlatformTopDownRows(source.width(), source.height());
    SetDIBits(srcDc, srcBm, 0, source.height(), source.constBits(), &srcInfo, DIB_RGB_COLORS);

    HDC dstDc = CreateCompatibleDC(0);
    HBITMAP dstBm = CreateCompatibleBitmap(dstDc, w, h);
    HGDIOBJ dstStock = SelectObject(dstDc, dstBm);
    // The destination's actual size is read back from the bitmap, and the result image takes that
    // size instead of assuming w x h.
    BITMAP dstSize{};
    GetObjectA(dstBm, sizeof dstSize, &dstSize);

    // Mode 0 goes through vlrStretchBltFast and any other value through vlrStretchBlt. Both get
    // the whole source and the whole w x h destination.
    if (mode == 0) {
        vlrStretchBltFast(dstDc, 0, 0, w, h, srcDc, 0, 0, source.width(), source.height());
    } else {
        vlrStretchBlt(dstDc, 0, 0, w, h, srcDc, 0, 0, source.width(), source.height());
    }

    QImage result(dstSize.bmWidth, dstSize.bmHeight, QImage::Format_RGB32);
    BITMAPINFO dstInfo = PlatformTopDownRows(result.width(), result.height());
    GetDIBits(dstDc, dstBm, 0, result.height(), result.bits(), &dstInfo, DIB_RGB_COLORS);
    // The top byte is forced to FF so every returned pixel is opaque, whatever GetDIBits left in
    // it.
    for (int y = 0; y < result.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            row[x] |= 0xFF000000u;
        }
    }

    // Each DC gets its original object back before it is deleted, and the bitmaps are deleted
    // after their DCs, so no bitmap is still selected when it is freed.
    SelectObject(srcDc, srcStock);
    SelectObject(dstDc, dstStock);
    DeleteDC(srcDc);
    DeleteDC(dstDc);
    DeleteObject(srcBm);
    DeleteObject(dstBm);
    return result;
}

// Sizes are compared first. Pixels are then scanned row by row with alpha masked off, and the
// first mismatch is reported as col,row with two six-digit hex colours, e.g. "pixel 3,0: ff0000 vs
// fe0000".
QString FirstDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size()) {
        return QStringLiteral("size %1x%2 vs %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    }
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row) & 0xFFFFFFu;
            const QRgb q = y.pixel(col, row) & 0xFFFFFFu;
            if (p != q) {
                return QStringLiteral("pixel %1,%2: %3 vs %4")
                    .arg(col)
                    .arg(row)
                    .arg(p, 6, 16, QLatin1Char('0'))
                    .arg(q, 6, 16, QLatin1Char('0'));
            }
        }
    }
    // An empty string means the images match.
    return {};
}

}  // namespace velorin::test
