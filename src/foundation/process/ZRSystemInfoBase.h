// Base of a system-information record with a cached OpenGL description, and
// two platform constants of the display code.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/process/OpenGLInfo.h"

class ZRSystemInfoBase {
public:
    virtual ~ZRSystemInfoBase() = default;

    // Relative performance class of the machine.
    virtual int getPerformanceRating() const;
    // The primary network adapter: name, link speed, address and gateway.
    virtual void getNetworkAdapterInfo(std::string &name, std::uint16_t &speed, std::string &address,
                                       std::string &gateway) const;
    // Seconds since the system started.
    virtual std::int64_t getUptimeSeconds() const;
    // Fills the record from the running system.
    virtual void collect() = 0;

    const std::string &getOsName() const { return m_osName; }
    const std::string &getOsVersion() const { return m_osVersion; }
    const std::string &getKernelVersion() const { return m_kernelVersion; }
    const std::string &getHostName() const { return m_hostName; }
    const std::string &getCpuName() const { return m_cpuName; }
    const std::string &getCpuArchitecture() const { return m_cpuArchitecture; }
    std::int64_t getTotalMemory() const { return m_totalMemory; }
    const std::string &getGpuName() const { return m_gpuName; }
    const std::string &getGpuVendor() const { return m_gpuVendor; }
    const std::string &getGpuDriverVersion() const { return m_gpuDriverVersion; }
    const std::string &getDisplayServer() const { return m_displayServer; }
    const std::string &getDesktopEnvironment() const { return m_desktopEnvironment; }
    const std::string &getLocale() const { return m_locale; }
    float getCpuFrequency() const { return m_cpuFrequency; }
    std::int64_t getCpuCoreCount() const { return m_cpuCoreCount; }
    const std::string &getSystemLanguage() const { return m_systemLanguage; }
    const std::string &getAudioInputDevice() const { return m_audioInputDevice; }
    const std::string &getAudioOutputDevice() const { return m_audioOutputDevice; }
    bool isVirtualMachine() const { return m_isVirtualMachine; }
    const std::string &getMachineUuid() const { return m_machineUuid; }

    const std::string &getOpenGLVendor() const { return m_openGLInfo.vendor; }
    const std::string &getOpenGLVersion() const { return m_openGLInfo.version; }
    const std::string &getOpenGLRenderer() const { return m_openGLInfo.renderer; }
    int getOpenGLMajorVersion() const { return m_openGLInfo.major; }
    int getOpenGLMinorVersion() const { return m_openGLInfo.minor; }
    int &openGLApi() { return m_openGLInfo.api; }

    // Copies all nine fields.
    void setOpenGLInfo(const OpenGLInfo &info);
    // "Version - V\nVendor - W\nRenderer - R", built on the first call and
    // kept from then on.
    const char *getOpenGLDescription();
    // A version is known, OpenGL is allowed and the version is sufficient.
    bool isOpenGLAvailable() const;

protected:
    std::string m_osName;
    std::string m_osVersion;
    std::string m_kernelVersion;
    std::string m_hostName;
    std::string m_cpuName;
    std::string m_cpuArchitecture;
    std::string m_machineId;
    std::int64_t m_totalMemory = 0;
    std::string m_gpuName;
    std::string m_gpuVendor;
    std::string m_gpuDriverVersion;
    std::string m_displayServer;
    std::string m_desktopEnvironment;
    std::string m_locale;
    float m_cpuFrequency = 0;
    std::int64_t m_cpuCoreCount = 0;
    std::string m_systemLanguage;
    bool m_openGLAllowed = true;
    std::string m_audioInputDevice;
    std::string m_audioOutputDevice;
    bool m_isVirtualMachine = false;
    std::string m_machineUuid;
    std::string m_serialNumber;
    OpenGLInfo m_openGLInfo;
    std::string m_openGL;
};

// Resolution every monitor starts at; a measured resolution divided by it is
// the scale factor.
double getDefaultDpi();

// Whether the surface format needs a swap interval of 4 (never on this platform).
bool needsSwapIntervalWorkaround();
