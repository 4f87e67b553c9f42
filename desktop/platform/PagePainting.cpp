/*
 * Decides at startup whether the page should be painted on the CPU, by asking the graphics driver
 * for its name. choosePagePainting first respects a variable that is already set, then has
 * defaultDeviceGlRenderer make a short-lived GLES context without a window, and passes the name to
 * isSoftwareGlRenderer. If no name can be read, the environment stays as it was.
 */
#include "PagePainting.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessarine::platform {

// The name is searched for anywhere in the string, since drivers add details around it, as in
// "llvmpipe (LLVM ..., 256 bits)". The table entries must be lower case, because only the renderer
// string is converted.
bool isSoftwareGlRenderer(std::string_view renderer)
{
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char) std::tolower(c); });
    // Mesa's rasterizers (llvmpipe, softpipe, the old swrast "Software
    // Rasterizer"), Google's SwiftShader and Windows' WARP device under WSL.
    constexpr std::array<std::string_view, 6> software = {
        "llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader", "microsoft basic render driver",
    };
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

namespace {

// Matches a whole word in a space-separated list. A plain strstr would also find a name that is
// only the beginning of a longer one, so a hit without a space or an end on both sides is passed
// over and the search goes on.
bool hasExtension(const char* list, const char* name)
{
    if (list == nullptr)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> defaultDeviceGlRenderer()
{
    // Asked without a display, EGL lists its client extensions, or returns null if it does not
    // support that query; hasExtension treats null as an empty list.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
        return std::nullopt;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
        return std::nullopt;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return std::nullopt;
    std::optional<std::string> renderer;
    EGLint major = 0, minor = 0;
    if (eglInitialize(display, &major, &minor) == EGL_TRUE) {
        // Surfaceless displays may offer no config at all: a context needs
        // none where the driver allows it.
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        // Stays at this value when the driver allows a context without a config; otherwise
        // eglChooseConfig fills it in.
        EGLConfig config = EGL_NO_CONFIG_KHR;
        EGLint configs = 0;
        const bool configless = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context");
        const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        // The API is bound before the context is created, because eglCreateContext makes a context
        // for the API bound at that moment.
        if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE &&
            (configless ||
             (eglChooseConfig(display, configAttributes, &config, 1, &configs) == EGL_TRUE && configs > 0))) {
            EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
            if (context != EGL_NO_CONTEXT) {
                if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
                    // glGetString needs a current context, and its text belongs to the driver, so
                    // it is copied before the context is released.
                    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                        renderer = name;
                    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                }
                eglDestroyContext(display, context);
            }
        }
        eglTerminate(display);
    }
    // Drops the state EGL keeps for this thread, on the failed paths after eglInitialize as well.
    eglReleaseThread();
    return renderer;
}

void choosePagePainting()
{
    if (std::getenv(kCpuPaintingVariable) != nullptr)
        return;
    const std::optional<std::string> renderer = defaultDeviceGlRenderer();
    if (!renderer || !isSoftwareGlRenderer(*renderer))
        return;
    ::setenv(kCpuPaintingVariable, "1", 1);
    std::printf("[TESSARINE] The GL renderer is a software one (%s): the window paints on the CPU\n",
                renderer->c_str());
    std::fflush(stdout);
}

} // namespace tessarine::platform
