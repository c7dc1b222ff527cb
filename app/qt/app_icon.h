#ifndef VELORIN_APP_APP_ICON_H
#define VELORIN_APP_APP_ICON_H

#include <QIcon>

namespace velorin::app {
// The program's icon: a large square with a cross, an arrow, a small one.
QIcon AppIcon();
}  // namespace velorin::app

#endif
