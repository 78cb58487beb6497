// ZRQRMTrayIcon: the room manager's icon in the desktop's system tray. Its
// context menu asks for the settings window ("Settings ...") or for the end
// of the manager ("Exit"); a double click on the icon acts as "Settings ...".
// It only emits signals, on the Qt main thread; the application connects them.
#pragma once

#include <QSystemTrayIcon>

class QAction;
class QMenu;

class ZRQRMTrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    // Builds the menu (entries without text until retranslateUi), sets the
    // tooltip and the icon, and shows the icon.
    ZRQRMTrayIcon();
    ~ZRQRMTrayIcon() override;

    // Sets the entries' texts in the current interface language.
    void retranslateUi();

signals:
    void fireShowWindow();
    void fireExit();

private slots:
    void onSysTrayIconActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QAction *settingsAction;
    QAction *exitAction;
    QMenu *contextMenu;
};
