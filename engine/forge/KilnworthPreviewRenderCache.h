#pragma once

// The forge's last composite render, reused when every input matches.
struct KilnworthPreviewRenderCache {
};
