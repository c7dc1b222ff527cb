#include "picture_files.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <QtEndian>

namespace velorin::app {

namespace {
// Qt's bitmap reader hands back a picture even when the file ends before
// its last row, filling the missing rows; a bitmap whose header promises
// more pixel bytes than the file holds is refused here instead.
bool BitmapIsComplete(QIODevice &device)
{
    const QByteArray head = device.peek(34);
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M') {
        return true;  // not a bitmap: its own reader judges it
    }
    if (head.size() < 30) {
        return false;
    }
    const auto u32 = [&head](int at) {
        return qFromLittleEndian<quint32>(head.constData() + at);
    };
    const auto u16 = [&head](int at) {
        return qFromLittleEndian<quint16>(head.constData() + at);
    };
    const quint64 pixelsAt = u32(10);
    const quint32 infoSize = u32(14);
    qint64 width = 0;
    qint64 height = 0;
    quint32 bits = 0;
    quint32 compression = 0;
    if (infoSize == 12) {  // the old core header
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else {
        if (head.size() < 34) {
            return false;
        }
        width = qFromLittleEndian<qint32>(head.constData() + 18);
        height = qFromLittleEndian<qint32>(head.constData() + 22);
        bits = u16(28);
        compression = u32(30);
    }
    // Run-length and embedded formats have no fixed size; trust the reader.
    if (compression != 0 && compression != 3 && compression != 6) {
        return true;
    }
    if (width <= 0 || bits == 0) {
        return false;
    }
    const quint64 rowBytes = (static_cast<quint64>(width) * bits + 31) / 32 * 4;
    const quint64 rows = static_cast<quint64>(height < 0 ? -height : height);
    return pixelsAt + rowBytes * rows <= static_cast<quint64>(device.size());
}
}  // namespace

QImage LoadPicture(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || !BitmapIsComplete(file)) {
        return {};
    }
    QImageReader reader(&file);
    // Trust the content, not the name: a .bmp that is really a PNG loads.
    reader.setDecideFormatFromContent(true);
    QImage image;
    if (!reader.read(&image)) {
        return {};
    }
    return image;
}

bool SavePictureAsBitmap(const QImage &image, const QString &fileName)
{
    if (image.isNull() || fileName.isEmpty()) {
        return false;
    }
    // Encoded in memory first, so that every byte written is checked.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP")) {
            return false;
        }
    }
    QSaveFile file(fileName);
    // Unbuffered and flushed by hand: a write that stops short (disk full,
    // file size limit) must be seen here, before the rename, not lost in
    // the buffer that commit() empties.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    // Replaces the target only when the temporary file is complete.
    return file.commit();
}

}  // namespace velorin::app
