#include "manager/ZRQRMTrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMetaType>

ZRQRMTrayIcon::ZRQRMTrayIcon()
    : QSystemTrayIcon(nullptr), settingsAction(new QAction), exitAction(new QAction), contextMenu(new QMenu)
{
    contextMenu->addAction(settingsAction);
    contextMenu->addAction(exitAction);

    connect(settingsAction, &QAction::triggered, this, &ZRQRMTrayIcon::fireShowWindow, Qt::DirectConnection);
    connect(exitAction, &QAction::triggered, this, &ZRQRMTrayIcon::fireExit, Qt::DirectConnection);

    setContextMenu(contextMenu);

    // Queued: the slot runs from the event loop, after the platform has
    // finished delivering the activation.
    qRegisterMetaType<QSystemTrayIcon::ActivationReason>("QSystemTrayIcon::ActivationReason");
    connect(this, &QSystemTrayIcon::activated, this, &ZRQRMTrayIcon::onSysTrayIconActivated, Qt::QueuedConnection);

    setToolTip(QStringLiteral("Kestrova Room Service"));
    setIcon(QIcon(QStringLiteral(":/images/service.ico")));
    setVisible(true);
}

ZRQRMTrayIcon::~ZRQRMTrayIcon()
{
    delete contextMenu;
    delete exitAction;
    delete settingsAction;
}

void ZRQRMTrayIcon::retranslateUi()
{
    settingsAction->setText(tr("Settings ...", "settings tray button"));
    exitAction->setText(tr("Exit", "exit tray button"));
}

void ZRQRMTrayIcon::onSysTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    if (settingsAction->isEnabled())
        settingsAction->activate(QAction::Trigger);
}
