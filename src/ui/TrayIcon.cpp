#include "ui/TrayIcon.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/Charset.h"

namespace {

// The icon the desktop knows the program by, or, where its theme has none, one drawn here: a
// round badge in the page's usual background colour.
QIcon ProgramIcon() {
    const QIcon themed = QIcon::fromTheme("io.github.hailpost.Hailpost");
    if (!themed.isNull()) return themed;
    QIcon drawn;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x4A, 0x44, 0x2A), size / 12.0 + 0.5));
        painter.setBrush(QColor(0xAC, 0x9F, 0x66));
        const qreal inset = size / 10.0;
        painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
        painter.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

void Call(const std::function<void()>& action) {
    if (action) action();
}

}  // namespace

TrayIcon::TrayIcon(Actions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {
    menu_.addAction("Publish", this, [this] { Call(actions_.publish); });
    menu_.addAction("Publish OFFLINE", this, [this] { Call(actions_.publishOffline); });
    menu_.addAction("Show/Hide", this, [this] { Call(actions_.showHide); });
    menu_.addSeparator();
    menu_.addAction("Quit", this, [this] { Call(actions_.quit); });
    icon_ = new QSystemTrayIcon(ProgramIcon(), this);
    icon_->setContextMenu(&menu_);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    Call(actions_.showHide);
            });
    SetAddress("", "");
}

TrayIcon::~TrayIcon() {
    // The icon goes before the menu it names.
    delete icon_;
}

bool TrayIcon::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::string TrayIcon::Unavailable() {
    if (Available()) return "";
    return "No system tray is running, so the window cannot hide there: its close box closes it "
           "(HideToTray is not used).";
}

void TrayIcon::Show() {
    icon_->show();
}

void TrayIcon::Hide() {
    icon_->hide();
}

bool TrayIcon::Shown() const {
    return icon_->isVisible();
}

void TrayIcon::SetAddress(const std::string& address, const std::string& mark) {
    QString tip = "Hailpost\n";
    tip += address.empty() ? QString("no address yet") : FromLocalBytes(address);
    if (!address.empty() && !mark.empty()) tip += " (" + FromLocalBytes(mark) + ")";
    icon_->setToolTip(tip);
}

QString TrayIcon::ToolTip() const {
    return icon_->toolTip();
}
