// Reading, naming and atomically writing the picture files.
#ifndef VELORIN_CLI_IMAGE_FILES_H
#define VELORIN_CLI_IMAGE_FILES_H

#include <QByteArray>
#include <QImage>
#include <QString>

namespace velorin::cli {

// The formats the tool reads and writes, by Qt's names: "png", "jpeg", "bmp".
bool IsSupportedFormat(const QByteArray &format);

// "png", "jpg"/"jpeg", "bmp" (any case) as Qt's format name; empty if none.
QByteArray FormatForName(const QString &nameOrExtension);

// Where an input's result goes: the folder plus the input's file name, with
// the extension replaced when a format was asked for.
QString OutputPathFor(const QString &input, const QString &folder,
                      const QByteArray &requestedFormat);

// The format to write a file in: the one asked for, else the one its
// extension names, else the one the input turned out to be.
QByteArray OutputFormatFor(const QString &outputPath, const QByteArray &requestedFormat,
                           const QByteArray &inputFormat);

struct ReadImage {
    QImage image;
    QByteArray format;  // what the content turned out to be
};

// Reads a PNG, JPEG or BMP file, whatever its name says.  On failure the
// image is null and error says why.
ReadImage ReadPicture(const QString &path, QString &error);

// Writes through a temporary file in the same folder that replaces path
// only once complete, so no reader ever sees half a file.  Refuses to
// replace an existing file unless overwrite is set.
bool WritePicture(const QImage &image, const QString &path, const QByteArray &format,
                  bool overwrite, QString &error);

// JPEG quality: high enough that scaled photographs show no visible loss,
// at about a third of the size of quality 100.
inline constexpr int kJpegQuality = 90;

}  // namespace velorin::cli

#endif
