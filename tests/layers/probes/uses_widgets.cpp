// Uses a Qt Widgets class: builds only where Qt Widgets is linked.
#include <QtWidgets/QWidget>

int main() {
    QWidget widget;
    return widget.isVisible() ? 1 : 0;
}
