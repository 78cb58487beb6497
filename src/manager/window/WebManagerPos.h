// WebManagerPos: where the web manager's window sits on its monitor, as QML
// sees it. Stored in settings.json as "Full screen", "Right" or "Left".
#pragma once

#include <QObject>

class WebManagerPos {
    Q_GADGET
public:
    enum EWebManagerPos { FullScreen = 0, Right = 1, Left = 2 };
    Q_ENUM(EWebManagerPos)
};
