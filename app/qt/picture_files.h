// Reading pictures from files and writing bitmap files.
#ifndef VELORIN_APP_PICTURE_FILES_H
#define VELORIN_APP_PICTURE_FILES_H

#include <QImage>
#include <QString>

namespace velorin::app {

// The picture in a file, in any format Qt reads; a null image when the file
// is missing, not a picture or damaged (a partly decoded picture counts as
// damaged: the source box then keeps what it had).
QImage LoadPicture(const QString &fileName);

// Writes image as a bitmap file, all of it or nothing: the bytes go to a
// temporary file beside the target, which replaces the target only once
// complete, so a failed save never harms a file that was there.
bool SavePictureAsBitmap(const QImage &image, const QString &fileName);

}  // namespace velorin::app

#endif
