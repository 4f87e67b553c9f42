#pragma once

// How the window's web process paints. WebKit's GPU painting on a software
// GL renderer (Mesa's llvmpipe in a VM, a remote desktop, Xvfb) is slower
// than painting on the CPU and has crashed the web process in that driver,
// so where the GL the web process would get is a software one, it paints on
// the CPU.

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::platform {

// The variable WebKit reads in the web process: set and not "0", the page
// paints on the CPU. A value the user set is kept as it is.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether a GL renderer string names a rasterizer that runs on the CPU.
bool isSoftwareGlRenderer(std::string_view renderer);

// The renderer string of a GLES context on the default GPU device (EGL's
// surfaceless platform, which takes the first hardware render node, else
// Mesa's software rasterizer), or nothing when no context could be made
// there (no Mesa EGL, a driver without the platform): then nothing is known.
std::optional<std::string> defaultDeviceGlRenderer();

// Before any thread starts (the variable is set in this process's
// environment, which the web process inherits): chooses CPU painting when
// the renderer is a software one and says so once.
void choosePagePainting();

} // namespace tessarine::platform
