#include "picture_files.h"

#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace halvisto {

QImage loadPicture(const QString &fileName)
{
    QImageReader reader(fileName);
    // Trust the content, not the name: a .bmp that is really a PNG loads.
    reader.setDecideFormatFromContent(true);
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

bool savePictureAsBitmap(const QImage &image, const QString &fileName)
{
    if (image.isNull() || fileName.isEmpty())
        return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "bmp");
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace halvisto
