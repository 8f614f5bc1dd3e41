#include "commandline.h"
#include "devtools/profilefolders.h"
#include "signalclose.h"
#include "tinternetexplorer.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // --help and --version need no display.
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;
    QApplication application(argc, argv);
    // Ties the window to tessavo.desktop on Wayland; the folder dialog takes the icon too.
    QGuiApplication::setDesktopFileName(QStringLiteral("tessavo"));
    TForm1 Form1;
    Form1.show();
    // A signal ends the program as closing the window does.
    SignalClose signalClose(&Form1);
    // What programs that were killed left of their browsers goes.
    ProfileFolders::removeLeftInBackground();
    return application.exec();
}
