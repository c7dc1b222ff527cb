#include "picture_support.h"

#include "difference.h"

#include <velorin/scale.h>

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace velorin::test {

QImage RandomImage(int width, int height, QImage::Format format, uint32_t seed)
{
    std::mt19937 rng(seed);
    QImage image(width, height, format);
    const int rowBytes = width * image.depth() / 8;
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int i = 0; i < rowBytes; ++i) {
            row[i] = static_cast<uchar>(rng());
        }
    }
    return image;
}

void SavePicture(const QImage &image, const QString &path, const char *format)
{
    QImageWriter writer(path, format);
    ASSERT_TRUE(writer.write(image))
        << path.toStdString() << ": " << writer.errorString().toStdString();
}

QImage LoadPicture(const QString &path, QByteArray *format)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // Asked before reading: once read, the reader no longer answers.
    if (format) {
        *format = reader.format();
    }
    return reader.read();
}

QImage ExpectedScale(const QImage &source, int width, int height, int bytesPerPixel)
{
    const QImage::Format format = bytesPerPixel == 1   ? QImage::Format_Grayscale8
                                  : bytesPerPixel == 3 ? QImage::Format_RGB888
                                                       : QImage::Format_RGBA8888_Premultiplied;
    const QImage input = source.convertToFormat(format);
    QImage output(width, height, format);
    const vlrStatus status = vlrScaleImage(input.constBits(), input.bytesPerLine(), input.width(),
                                           input.height(), output.bits(), output.bytesPerLine(),
                                           width, height, bytesPerPixel, VLR_FOURTH_AVERAGE, 1);
    EXPECT_EQ(status, VLR_OK) << vlrStatusText(status);
    return output;
}

std::string FirstDifference(const QImage &expected, const QImage &actual)
{
    if (expected.size() != actual.size()) {
        return "sizes differ";
    }
    if (expected.format() != actual.format()) {
        return "formats differ";
    }
    // Compared as packed rows: QImage pads its rows to 32 bits.
    const int bytesPerPixel = expected.depth() / 8;
    const size_t rowBytes = size_t(expected.width()) * size_t(bytesPerPixel);
    std::vector<uint8_t> packedExpected, packedActual;
    for (int y = 0; y < expected.height(); ++y) {
        packedExpected.insert(packedExpected.end(), expected.constScanLine(y),
                              expected.constScanLine(y) + rowBytes);
        packedActual.insert(packedActual.end(), actual.constScanLine(y),
                            actual.constScanLine(y) + rowBytes);
    }
    return DescribeDifference(packedExpected.data(), packedActual.data(), expected.width(),
                              expected.height(), bytesPerPixel);
}

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace velorin::test
