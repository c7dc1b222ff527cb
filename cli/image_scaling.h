// One decoded image through vlrScaleImage.
#ifndef VELORIN_CLI_IMAGE_SCALING_H
#define VELORIN_CLI_IMAGE_SCALING_H

#include "size_request.h"

#include <QImage>
#include <QString>

namespace velorin::cli {

// The pixel layout an image is scaled in, chosen from what it holds.
enum class PixelLayout {
    Grey,                // 1 byte a pixel
    Colour,              // 4 bytes a pixel, blue green red and 0xFF
    PremultipliedAlpha,  // 4 bytes a pixel, colour already multiplied by alpha
};

PixelLayout LayoutFor(const QImage &image);

// The format an image is converted into before scaling, and its bytes a
// pixel as the library takes them.
QImage::Format ScalingFormat(PixelLayout layout);
int32_t BytesPerPixel(PixelLayout layout);

// Scales source to size.  The result is in the layout's own format
// (Grayscale8, RGB32 or RGBA8888_Premultiplied); on failure it is null and
// error says why.
QImage ScaleImage(const QImage &source, PixelSize size, QString &error);

}  // namespace velorin::cli

#endif
