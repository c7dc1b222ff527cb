// Pictures for the tool's tests: random ones written to files, and the
// pixels the tool should produce, computed straight through vlrScaleImage.
#ifndef VELORIN_TESTS_CLI_PICTURE_SUPPORT_H
#define VELORIN_TESTS_CLI_PICTURE_SUPPORT_H

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

namespace velorin::test {

QImage RandomImage(int width, int height, QImage::Format format, uint32_t seed);

// Saves with Qt's writer; fails the test on error.
void SavePicture(const QImage &image, const QString &path, const char *format);

// Loads a picture and reports what the content is ("png", "bmp", ...).
QImage LoadPicture(const QString &path, QByteArray *format = nullptr);

// What scaling the pixels of source in bytesPerPixel layout (1 grey, 3 red
// green blue, 4 premultiplied red green blue alpha) gives, in the layout's
// own QImage format.
QImage ExpectedScale(const QImage &source, int width, int height, int bytesPerPixel);

// The first differing pixel of two images of one format, or empty.
std::string FirstDifference(const QImage &expected, const QImage &actual);

QByteArray FileBytes(const QString &path);
void WriteBytes(const QString &path, const QByteArray &bytes);

}  // namespace velorin::test

#endif
