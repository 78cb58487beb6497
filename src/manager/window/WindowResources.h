// The settings window library's own Qt resources (qml/QMWindowMonitorInfo.qml):
// a static library's resources are only registered when something calls this.
#pragma once

void initWindowResources();
