#pragma once

#include <QIcon>

namespace velorin::app {
// The program's icon: a large square with a cross, an arrow, a small one.
QIcon appIcon();
}  // namespace velorin::app
