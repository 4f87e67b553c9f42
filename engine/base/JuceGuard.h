#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

namespace tessarine {

// JUCE's initialiser counter is not thread-safe; every initialiser of the
// library is made and destroyed under this one mutex.
std::mutex& juceInitialiserMutex();

struct JuceInitialiserDeleter {
    void operator()(juce::ScopedJuceInitialiser_GUI* initialiser) const;
};
using JuceInitialiserPtr = std::unique_ptr<juce::ScopedJuceInitialiser_GUI, JuceInitialiserDeleter>;

JuceInitialiserPtr makeJuceInitialiser();

} // namespace tessarine
