#include "image_files.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace velorin::cli {
namespace {

bool PathIsTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();  // a dangling link is taken too
}

// What the writer is given for each format.  Premultiplied colour is turned
// back into plain colour for every format: none of them stores it.  BMP has
// no 8-bit grey of its own, so grey goes out as an 8-bit palette of greys.
QImage PrepareForWriting(const QImage &image, const QByteArray &format)
{
    if (image.format() == QImage::Format_RGBA8888_Premultiplied) {
        return image.convertToFormat(QImage::Format_RGBA8888);
    }
    if (format == "bmp" && image.format() == QImage::Format_Grayscale8) {
        QList<QRgb> greys;
        for (int level = 0; level < 256; ++level) {
            greys.append(qRgb(level, level, level));
        }
        return image.convertToFormat(QImage::Format_Indexed8, greys);
    }
    return image;
}

}  // namespace

bool IsSupportedFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "bmp";
}

QByteArray FormatForName(const QString &nameOrExtension)
{
    const QString name = nameOrExtension.toLower();
    if (name == QLatin1String("png")) {
        return "png";
    }
    if (name == QLatin1String("jpg") || name == QLatin1String("jpeg") ||
        name == QLatin1String("jpe")) {
        return "jpeg";
    }
    if (name == QLatin1String("bmp") || name == QLatin1String("dib")) {
        return "bmp";
    }
    return {};
}

QString OutputPathFor(const QString &input, const QString &folder,
                      const QByteArray &requestedFormat)
{
    const QFileInfo info(input);
    QString name = info.fileName();
    if (!requestedFormat.isEmpty()) {
        const QString extension = requestedFormat == "jpeg" ? QStringLiteral("jpg")
                                                            : QString::fromLatin1(requestedFormat);
        // Keep the name up to the last dot ("a.b.png" -> "a.b.jpg").
        const QString base =
            info.suffix().isEmpty() ? name : name.left(name.size() - info.suffix().size() - 1);
        name = base + QLatin1Char('.') + extension;
    }
    return folder + QLatin1Char('/') + name;
}

QByteArray OutputFormatFor(const QString &outputPath, const QByteArray &requestedFormat,
                           const QByteArray &inputFormat)
{
    if (!requestedFormat.isEmpty()) {
        return requestedFormat;
    }
    const QByteArray byExtension = FormatForName(QFileInfo(outputPath).suffix());
    return byExtension.isEmpty() ? inputFormat : byExtension;
}

ReadImage ReadPicture(const QString &path, QString &error)
{
    QImageReader reader(path);
    // The content decides: a PNG named .jpg is still read as PNG.
    reader.setDecideFormatFromContent(true);
    // Photographs stored sideways come out the way they are meant to be seen.
    reader.setAutoTransform(true);
    // Qt refuses images over 256 MiB decoded by default; a command-line
    // tool asked to scale a large picture should try.
    reader.setAllocationLimit(0);
    ReadImage result;
    if (!QFileInfo(path).isFile()) {
        error = QFileInfo::exists(path) ? QStringLiteral("not a regular file")
                                        : QStringLiteral("no such file");
        return result;
    }
    if (!reader.canRead()) {
        error = QStringLiteral("not a PNG, JPEG or BMP picture (%1)").arg(reader.errorString());
        return result;
    }
    result.format = reader.format();
    if (!IsSupportedFormat(result.format)) {
        error = QStringLiteral("%1 pictures are not supported, only PNG, JPEG and BMP")
                    .arg(QString::fromLatin1(result.format).toUpper());
        return result;
    }
    result.image = reader.read();
    if (result.image.isNull()) {
        error = reader.errorString();
    }
    return result;
}

bool WritePicture(const QImage &image, const QString &path, const QByteArray &format,
                  bool overwrite, QString &error)
{
    if (!overwrite && PathIsTaken(path)) {
        error = QStringLiteral("already exists (use --force to replace it)");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, format);
    if (format == "jpeg") {
        writer.setQuality(kJpegQuality);
    }
    if (!writer.write(PrepareForWriting(image, format))) {
        error = writer.errorString();
        file.cancelWriting();
        return false;
    }
    // Checked again just before the rename: another program (or an earlier
    // input of the same name) may have made the file meanwhile.
    if (!overwrite && PathIsTaken(path)) {
        file.cancelWriting();
        error = QStringLiteral("already exists (use --force to replace it)");
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace velorin::cli
