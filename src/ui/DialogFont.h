// The window's font: the face and size in which every label and button caption of the fixed
// layout is whole in its box.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <vector>

class QLabel;
class QPushButton;

// A text the window shows and the rectangle it has to fit in.
struct Caption {
    QString text;
    QRect room;
};

// Where a label draws its text: its contents less its margins.
QRect TextRoom(const QLabel* label);
// Where a button's style draws its caption: inside the button's bevel.
QRect TextRoom(const QPushButton* button);

// The dialog font: 8 points in the first face present that fits every caption (the faces closest
// to the layout's design face first, the system's sans serif last); where none does, the same
// half a point smaller, and so on down to 5 points. Every face is tried at a size before any is
// tried smaller, so the texts stay as large as the faces allow. When nothing fits even at the
// smallest size, the first face present at that size.
QFont DialogFont(const std::vector<Caption>& captions);
