#include "app_icon.h"

#include <QPixmap>

// The icon is kept as a text picture in the source tree (made by
// make-icon.py), and an XPM file is also valid C.
#include "halvisto.xpm"

namespace velorin::app {
QIcon AppIcon()
{
    return QIcon(QPixmap(halvisto_xpm));
}
}  // namespace velorin::app
