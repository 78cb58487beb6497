// What the manager's graphics probe learns from the current OpenGL context.
#pragma once

#include <string>

struct OpenGLInfo {
    std::string vendor;          // GL_VENDOR
    std::string version;         // GL_VERSION
    std::string renderer;        // GL_RENDERER
    std::string extensions;      // GL_EXTENSIONS
    std::string shadingLanguage; // GL_SHADING_LANGUAGE_VERSION
    int major = 0;               // GL_MAJOR_VERSION
    int minor = 0;               // GL_MINOR_VERSION
    // The major version is at least 2, or at least 3 when desktop OpenGL is forced.
    bool supported = false;
    // 0 when desktop OpenGL is forced, 1 otherwise.
    int api = 0;
};
