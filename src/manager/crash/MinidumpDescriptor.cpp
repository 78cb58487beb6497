#include "manager/crash/MinidumpDescriptor.h"

namespace kv::crash {

void MinidumpDescriptor::setPath(const char *folder, const char *name)
{
    std::size_t n = 0;
    for (const char *p = folder; *p && n + 1 < MaxPath; ++p)
        pathText[n++] = *p;
    if (n > 0 && pathText[n - 1] != '/' && n + 1 < MaxPath)
        pathText[n++] = '/';
    for (const char *p = name; *p && n + 1 < MaxPath; ++p)
        pathText[n++] = *p;
    pathText[n] = '\0';
}

} // namespace kv::crash
