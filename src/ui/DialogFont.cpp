#include "ui/DialogFont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace {

// The faces the dialog's texts are tried in, best first. The layout's label widths were made for
// "MS Sans Serif" at 8 points, used where it is present. Of the faces Debian packages provide,
// DejaVu Sans Condensed (fonts-dejavu-extra, which the build installs) comes closest; the narrow
// Liberation and Nimbus faces are next. The system's sans serif (a fontconfig alias, present
// everywhere) is the last resort.
const char* const kDialogFaces[] = {"MS Sans Serif", "Microsoft Sans Serif",
                                    "DejaVu Sans Condensed", "Liberation Sans Narrow",
                                    "Nimbus Sans Narrow"};
const char* const kSystemSans = "Sans Serif";
// The design size, the step a size is shrunk by, and the smallest size tried.
constexpr qreal kDialogPoints = 8;
constexpr qreal kShrinkPoints = 0.5;
constexpr qreal kSmallestPoints = 5;

// Whether every caption fits its room in font: the text's advance in the width, the font's full
// height (descenders included) in the height.
bool AllFit(const QFont& font, const std::vector<Caption>& captions) {
    const QFontMetrics metrics(font);
    return std::all_of(captions.begin(), captions.end(), [&metrics](const Caption& caption) {
        return metrics.horizontalAdvance(caption.text) <= caption.room.width() &&
               metrics.height() <= caption.room.height();
    });
}

}  // namespace

// The window's field labels have no frame and no indent.
QRect TextRoom(const QLabel* label) {
    const int margin = label->margin();
    return label->contentsRect().adjusted(margin, margin, -margin, -margin);
}

QRect TextRoom(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

// Sizes go down only once every face failed at a size: Nimbus Sans Narrow, say, is narrow enough
// at 8 points but 16 pixels high there, the labels 13.
QFont DialogFont(const std::vector<Caption>& captions) {
    std::vector<QString> present;
    for (const char* face : kDialogFaces)
        if (QFontDatabase::hasFamily(face)) present.emplace_back(face);
    present.emplace_back(kSystemSans);
    auto fontOf = [](const QString& face, qreal points) {
        QFont font(face);
        font.setStyleHint(QFont::SansSerif);
        font.setPointSizeF(points);
        return font;
    };
    for (qreal points = kDialogPoints; points >= kSmallestPoints; points -= kShrinkPoints)
        for (const QString& face : present)
            if (QFont font = fontOf(face, points); AllFit(font, captions)) return font;
    return fontOf(present.front(), kSmallestPoints);
}
