// Uses a Qt Gui class: builds only where Qt Gui is linked.
#include <QtGui/QColor>

int main() {
    const QColor colour(0x10, 0x20, 0x30);
    return colour.red() == 0x10 ? 0 : 1;
}
