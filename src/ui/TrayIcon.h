// TrayIcon: the window's icon in the desktop's system tray (QSystemTrayIcon), while the window
// may hide there ([Window] HideToTray). Its tooltip is the address the window shows and its mark;
// its menu is Publish, Publish OFFLINE, Show/Hide and Quit; a click on the icon shows or hides
// the window.
#pragma once

#include <QMenu>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QAction;
class QSystemTrayIcon;

class TrayIcon : public QObject {
    Q_OBJECT

  public:
    // What the menu's entries do.
    struct Actions {
        std::function<void()> publish;         // Publish: as the Hailpost button
        std::function<void()> publishOffline;  // Publish OFFLINE: as the FTP OFFLINE button
        std::function<void()> showHide;        // Show/Hide, and a click on the icon
        std::function<void()> quit;            // Quit: the window closes for good
    };

    explicit TrayIcon(Actions actions, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether a system tray is there to hold the icon (on X11 a tray host that owns the tray's
    // selection, such as a panel or trayer).
    static bool Available();
    // Why the window cannot hide to the tray now, in words; "" when it can.
    static std::string Unavailable();

    // Puts the icon into the tray, or takes it out.
    void Show();
    void Hide();
    bool Shown() const;

    // The tooltip: "Hailpost", then address ("no address yet" when empty) and, for an address
    // people on the Internet cannot reach, its mark in brackets ("192.168.1.20 (private)").
    void SetAddress(const std::string& address, const std::string& mark);
    QString ToolTip() const;

    // The menu, its entries in order (for those that look at it).
    QMenu* Menu() { return &menu_; }

  private:
    Actions actions_;
    QMenu menu_;
    QSystemTrayIcon* icon_ = nullptr;
};
