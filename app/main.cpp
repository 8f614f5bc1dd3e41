#include "tinternetexplorer.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    TInternetExplorer::prepareApplication();
    QApplication application(argc, argv);
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
