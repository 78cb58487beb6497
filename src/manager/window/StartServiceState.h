// StartServiceState: what the settings window offers for the room service.
// Started: it runs (Stop and Restart); CanStart: it does not run (Start);
// CantStart: nothing, until the application has decided.
#pragma once

#include <QObject>

class StartServiceState {
    Q_GADGET
public:
    enum EStartServiceState { Started = 0, CanStart = 1, CantStart = 2 };
    Q_ENUM(EStartServiceState)
};
