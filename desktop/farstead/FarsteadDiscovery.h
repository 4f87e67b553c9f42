#pragma once

#include "FarsteadRegistry.h"

#include <memory>

namespace tessarine::farstead {

// Body of the discovery thread: receives hellos and telemetry until the stop
// descriptor becomes readable.
void runFarsteadDiscovery(std::shared_ptr<FarsteadRegistryState> state, UniqueFd socket, UniqueFd stopWait);

}  // namespace tessarine::farstead
