#include "monitors/x11/DpmsApi.h"

#include <X11/extensions/dpms.h>

namespace zr_x11 {

namespace {

class XextDpms final : public DpmsApi {
public:
    bool query(Display *display, int *major, int *minor) override
    {
        int eventBase = 0;
        int errorBase = 0;
        if (!DPMSQueryExtension(display, &eventBase, &errorBase))
            return false;
        return DPMSGetVersion(display, major, minor) != 0;
    }
    bool info(Display *display, CARD16 *level, BOOL *enabled) override
    {
        return DPMSInfo(display, level, enabled) != 0;
    }
    Status forceLevel(Display *display, CARD16 level) override { return DPMSForceLevel(display, level); }
    Status enable(Display *display) override { return DPMSEnable(display); }
    Status disable(Display *display) override { return DPMSDisable(display); }
};

} // namespace

std::shared_ptr<DpmsApi> xextDpms()
{
    return std::make_shared<XextDpms>();
}

} // namespace zr_x11
