// A bare Qt Widgets window of Tessavo's size: what "window on screen" is
// measured against. It links Qt Widgets alone and shows one empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(696, 480);
    window.show();
    return application.exec();
}
