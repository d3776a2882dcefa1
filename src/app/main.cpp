#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog window;
    window.setWindowTitle("Hailpost");
    window.setFixedSize(225, 315);
    window.show();
    return app.exec();
}
