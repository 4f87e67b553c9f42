/*
 * Serialises the making and deleting of JUCE initialisers: the factory and the owning pointer's
 * deleter lock one shared mutex.
 */
#include "base/JuceGuard.h"

namespace tessarine {

std::mutex& juceInitialiserMutex()
{
    // Built on first call, so it is ready however early that comes.
    static std::mutex mutex;
    return mutex;
}

void JuceInitialiserDeleter::operator()(juce::ScopedJuceInitialiser_GUI* initialiser) const
{
    std::lock_guard<std::mutex> lock(juceInitialiserMutex());
    delete initialiser;
}

JuceInitialiserPtr makeJuceInitialiser()
{
    std::lock_guard<std::mutex> lock(juceInitialiserMutex());
    return JuceInitialiserPtr(new juce::ScopedJuceInitialiser_GUI());
}

} // namespace tessarine
