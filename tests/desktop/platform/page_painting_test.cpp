// The renderer strings that choose CPU painting for the window's page, and
// the probe on this machine's default device.
#include "platform/PagePainting.h"

#include <gtest/gtest.h>

#include <filesystem>

using tessarine::platform::isSoftwareGlRenderer;

TEST(PagePaintingTest, SoftwareRenderersAreToldFromHardwareOnes)
{
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"Google SwiftShader", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3070/PCIe/SSE2", false},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
        {"D3D12 (NVIDIA GeForce GTX 1660)", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases)
        EXPECT_EQ(isSoftwareGlRenderer(renderer), software) << renderer;
}

// Without a render node the default device is Mesa's software rasterizer,
// which the probe must find (or, without Mesa's EGL, nothing).
TEST(PagePaintingTest, AMachineWithoutAGpuDeviceHasASoftwareRenderer)
{
    std::error_code error;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error))
        if (node.path().filename().string().starts_with("renderD"))
            GTEST_SKIP() << "this machine has a GPU device: " << node.path();
    const auto renderer = tessarine::platform::defaultDeviceGlRenderer();
    if (!renderer)
        GTEST_SKIP() << "no GL context on the default device";
    EXPECT_TRUE(isSoftwareGlRenderer(*renderer)) << *renderer;
}
