/*
 * Sets up the application, installs the state report when its environment variable asks for it,
 * then shows the main window and runs the event loop until it ends.
 */
#include "form_main.h"
#include "state_report.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvisto"));
    QApplication::setApplicationVersion(QStringLiteral("0.02"));
    velorin::app::InstallStateReportIfAsked();
    velorin::app::FormMain window;
    window.show();
    return QApplication::exec();
}
