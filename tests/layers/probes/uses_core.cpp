// Uses a Qt Core class: builds wherever Qt Core is linked.
#include <QtCore/QString>

int main() {
    return QString::number(7).size() == 1 ? 0 : 1;
}
