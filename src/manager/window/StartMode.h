// StartMode: how the web manager's window opens, as QML sees it. Stored in
// settings.json as "Manual", "Auto start" or "Context menu".
#pragma once

#include <QObject>

class StartMode {
    Q_GADGET
public:
    enum EStartMode { Manual = 0, AutoStart = 1, ContextMenu = 2 };
    Q_ENUM(EStartMode)
};
