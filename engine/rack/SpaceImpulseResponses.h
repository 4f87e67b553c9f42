#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// The first folder that holds impulse responses, searched anew on every call.
juce::Array<juce::File> findSpaceImpulseResponses();
std::vector<std::string> tessarineSpaceImpulseResponseNames();
