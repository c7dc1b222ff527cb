#include "image_scaling.h"

#include <velorin/scale.h>

#include <QColorSpace>

namespace velorin::cli {

QImage::Format ScalingFormat(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Grey:
        return QImage::Format_Grayscale8;
    // Opaque colour stays in the 32-bit form decoders give: no conversion,
    // and the library's fastest layout.  The fourth byte is 0xFF in every
    // pixel, and the average of 0xFF is 0xFF, as this format requires.
    case PixelLayout::Colour:
        return QImage::Format_RGB32;
    case PixelLayout::PremultipliedAlpha:
        return QImage::Format_RGBA8888_Premultiplied;
    }
    return QImage::Format_RGBA8888_Premultiplied;
}

int32_t BytesPerPixel(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Grey:
        return 1;
    case PixelLayout::Colour:
        return 4;
    case PixelLayout::PremultipliedAlpha:
        return 4;
    }
    return 4;
}

namespace {

// Grey images with a colour table (1- and 8-bit indexed) are grey only if
// every entry is; Qt answers that without looking at the pixels.
bool HoldsOnlyGrey(const QImage &image)
{
    if (image.hasAlphaChannel()) {
        return false;
    }
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return true;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        return image.isGrayscale();
    default:
        return false;
    }
}

}  // namespace

PixelLayout LayoutFor(const QImage &image)
{
    if (image.hasAlphaChannel()) {
        return PixelLayout::PremultipliedAlpha;
    }
    if (HoldsOnlyGrey(image)) {
        return PixelLayout::Grey;
    }
    return PixelLayout::Colour;
}

QImage ScaleImage(const QImage &source, PixelSize size, QString &error)
{
    const PixelLayout layout = LayoutFor(source);
    const QImage::Format format = ScalingFormat(layout);
    // Averaging premultiplied values weights each colour by its coverage:
    // a fully transparent pixel adds nothing to its neighbours' colour.
    const QImage input = source.convertToFormat(format);
    QImage output(size.width, size.height, format);
    if (input.isNull() || output.isNull()) {
        error = QStringLiteral("not enough memory for a %1 x %2 image")
                    .arg(size.width)
                    .arg(size.height);
        return {};
    }
    // One thread a call: the tool already runs one file on each processor.
    const vlrStatus status =
        vlrScaleImage(input.constBits(), input.bytesPerLine(), input.width(), input.height(),
                      output.bits(), output.bytesPerLine(), output.width(), output.height(),
                      BytesPerPixel(layout), VLR_FOURTH_AVERAGE, 1);
    if (status != VLR_OK) {
        error = QStringLiteral("scaling failed: %1").arg(QString::fromUtf8(vlrStatusText(status)));
        return {};
    }
    output.setColorSpace(source.colorSpace());
    return output;
}

}  // namespace velorin::cli
