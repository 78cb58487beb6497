#include "manager/window/WindowResources.h"

#include <QtGlobal>

void initWindowResources()
{
    // Q_INIT_RESOURCE must not be called from inside a namespace.
    Q_INIT_RESOURCE(window);
    // Fonts and translation catalogues, generated at build time.
    Q_INIT_RESOURCE(window_generated);
}
