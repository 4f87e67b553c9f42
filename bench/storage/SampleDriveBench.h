#pragma once

// The bench binary runs itself with this flag to scan a root in a process of
// its own, so the scan's peak memory is measured alone.
inline constexpr const char* kScanChildFlag = "--scan-my-samples-child";
int run_scan_child(const char* root);
