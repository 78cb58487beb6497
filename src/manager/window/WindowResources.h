// The settings window library's own Qt resources (the QML pages, icons, images,
// fonts and translation catalogues):
// a static library's resources are only registered when something calls this.
#pragma once

void initWindowResources();
