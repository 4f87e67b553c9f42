// The storage room's name for the platform's wiped audio buffer.
#pragma once

#include "platform/AudioBytes.h"

namespace tessarine::storage {

using platform::AudioBytes;

} // namespace tessarine::storage
