// Space: convolution with a discovered impulse response, a fixed 300 Hz
// high-pass and a tone low-pass on the wet path, mixed with the dry input.
#include "files/AudioDecoding.h"
#include "rack/RackOnePole.h"
#include "rack/RackProcessor.h"

#include "rack/SpaceImpulseResponses.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using Processor = TessarineProcessingRackSource::Processor;
using Convolution = juce::dsp::Convolution;

namespace {

int responseNumber(int32_t index, int files) { return (int) (((int64_t) index % files + files) % files); }

size_t responseLimit(double rate) { return (size_t) std::max(10.0 * rate, 1.0); }

// Read on the control thread, so the convolution can be built complete there.
bool readResponse(const juce::File& file, size_t limit, juce::AudioBuffer<float>& out, double& rate)
{
    juce::AudioFormatManager formats;
    tessarine::registerAudioFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(tessarine::makeFileReader(formats, file));
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < 1 || !(reader->sampleRate > 0.0))
        return false;
    const auto frames = (int) std::min<juce::int64>(reader->lengthInSamples, (juce::int64) std::min<size_t>(limit, 1u << 30));
    out.setSize(std::min((int) reader->numChannels, 2), frames);
    rate = reader->sampleRate;
    return reader->read(&out, 0, frames, 0, true, out.getNumChannels() > 1);
}

} // namespace

SpaceSetup Processor::planSpace(const Settings& settings, int channelCount, bool force) const
{
    SpaceSetup setup;
    setup.configure = true;
    if (!force && !settings.spaceEnabled)
        return setup;
    setup.channels = std::clamp(channelCount, 1, 2);
    setup.rate = preparedRate.load();
    setup.block = preparedBlock.load();
    setup.index = settings.spaceIrIndex;
    // The loaded facts are atomics: the audio thread moves the index when
    // the settings pick another response while playing.
    if (space.loadedIndex.load() == settings.spaceIrIndex && space.loadedChannels.load() == setup.channels
        && space.loadedRate.load() == setup.rate && space.loadedBlock.load() == setup.block) {
        setup.resetOnly = true;
        return setup;
    }

    setup.files = findSpaceImpulseResponses();
    setup.replaceFiles = true;
    if (setup.files.isEmpty()) {
        std::fputs("[TESSARINE SPACE] no impulse responses found; expected an irs folder\n", stderr);
        std::fflush(stderr);
        return setup;
    }
    const int i = responseNumber(settings.spaceIrIndex, setup.files.size());
    const juce::File& file = setup.files.getReference(i);
    juce::AudioBuffer<float> response;
    double responseRate = 0.0;
    const bool readable = readResponse(file, responseLimit(setup.rate), response, responseRate);
    setup.queue = SharedConvolutionQueue::get(convolutionUse);
    const int head = std::max(2 * setup.block, 2048);
    setup.convolution = std::make_unique<Convolution>(Convolution::NonUniform{head}, setup.queue->queue());
    if (readable) {
        const SharedConvolutionQueue::PushGuard guard(*setup.queue, true);
        setup.convolution->loadImpulseResponse(std::move(response), responseRate, Convolution::Stereo::yes,
                                               Convolution::Trim::yes, Convolution::Normalise::yes);
    }
    // Runs the load just queued on this thread, so the response is in place at once.
    setup.convolution->prepare({setup.rate, (juce::uint32) setup.block, (juce::uint32) setup.channels});
    // A response that cannot be read leaves the convolution empty (Space
    // passes the sound untouched) for a later pick to fill while playing.
    const bool inPlace = readable && setup.convolution->getCurrentIRSize() > 0;
    setup.index = inPlace ? settings.spaceIrIndex : -1;
    if (inPlace)
        std::fprintf(stderr, "[TESSARINE SPACE] loaded IR %d/%d: %s\n", i + 1, setup.files.size(),
                     file.getFileName().toRawUTF8());
    std::fflush(stderr);
    return setup;
}

void Processor::installSpace(SpaceSetup& setup)
{
    if (!setup.configure)
        return;
    space.high = {};
    space.low = {};
    if (setup.channels == 0)
        return; // Space off and not forced: nothing else changes
    // Reset by the processor reset that follows. A response loaded since the
    // plan was picked by settings published since, so it stays.
    if (setup.resetOnly)
        return;
    const std::lock_guard<std::mutex> lock(space.control);
    if (setup.replaceFiles)
        std::swap(space.files, setup.files);
    std::swap(space.convolution, setup.convolution);
    // The old convolution is released after the lock, before its queue.
    std::swap(space.queue, setup.queue);
    // A response still handed over for the old convolution is never taken:
    // it goes with the setup, off the audio thread.
    setup.stale = space.handOver.withdrawStale(space.generation.fetch_add(1) + 1);
    const bool loaded = space.convolution != nullptr;
    space.offeredIndex = loaded ? setup.index : -1;
    space.framesSinceLoad = SpaceState::kLongAgo;
    space.loadedIndex.store(loaded ? setup.index : -1);
    space.loadedChannels.store(loaded ? setup.channels : 0);
    space.loadedRate.store(loaded ? setup.rate : 0.0);
    space.loadedBlock.store(loaded ? setup.block : 0);
}

void Processor::configureSpace(const Settings& settings, int channels, bool force)
{
    auto setup = planSpace(settings, channels, force);
    installSpace(setup);
    if (space.convolution != nullptr) {
        const SharedConvolutionQueue::PushGuard guard(*space.queue, true);
        space.convolution->reset();
    }
}

bool Processor::loadSpaceResponse(const Settings& settings)
{
    if (!settings.spaceEnabled)
        return false;
    juce::File file;
    uint64_t generation = 0;
    double rate = 0.0;
    {
        const std::lock_guard<std::mutex> lock(space.control);
        if (space.convolution == nullptr || space.files.isEmpty() || space.offeredIndex == settings.spaceIrIndex)
            return false;
        file = space.files.getReference(responseNumber(settings.spaceIrIndex, space.files.size()));
        generation = space.generation.load();
        rate = space.loadedRate.load();
    }
    // Read without the lock: a timeline start swaps the convolution meanwhile
    // instead of waiting on the file.
    SpaceResponseHandOver::Response response;
    try {
        if (!readResponse(file, responseLimit(rate), response.buffer, response.rate))
            return false; // the previous response stays
    } catch (...) {
        return false;
    }
    response.index = settings.spaceIrIndex;
    response.generation = generation;
    SpaceResponseHandOver::Response replaced; // one not taken yet goes after the lock
    const std::lock_guard<std::mutex> lock(space.control);
    if (space.generation.load() != generation)
        return false; // a timeline start installed a response for newer settings
    // The audio thread loads it into the convolution at its next block.
    replaced = space.handOver.offer(std::move(response));
    space.offeredIndex = settings.spaceIrIndex;
    return true;
}

bool Processor::loadSpaceResponses(const Settings& settings)
{
    if (settings.rackModules.empty())
        return loadSpaceResponse(settings);
    bool loaded = false;
    const size_t used = std::min(modules.size(), settings.rackModules.size());
    for (size_t i = 0; i < used; ++i)
        if (const auto& module = settings.rackModules[i]; module.effect == Settings::effectSpace)
            loaded = modules[i]->loadSpaceResponse(*module.settings) || loaded;
    return loaded;
}

void Processor::cutSpaceTail()
{
    if (space.convolution != nullptr) {
        const SharedConvolutionQueue::PushGuard guard(*space.queue, spaceGuardMayYield());
        space.convolution->reset();
    }
    space.high = {};
    space.low = {};
}

void Processor::takeHandedOverResponse(int count)
{
    // A response picked while playing is read by the control thread that
    // published the settings (loadSpaceResponses) and handed over; this
    // thread loads it, so only it pushes into the convolution's queue, and
    // the buffer moves into the queue's command: nothing allocates or frees
    // here. One load per crossfade at most keeps a stream of picks from
    // filling the loader's queue faster than it builds.
    space.framesSinceLoad += std::max(count, 0);
    if (space.framesSinceLoad < (int64_t) (kSpaceLoadSpacingSeconds * sampleRate))
        return;
    SpaceResponseHandOver::Response response;
    if (!space.handOver.take(space.generation.load(std::memory_order_relaxed), response))
        return;
    space.framesSinceLoad = 0;
    const SharedConvolutionQueue::PushGuard guard(*space.queue, spaceGuardMayYield());
    space.convolution->loadImpulseResponse(std::move(response.buffer), response.rate, Convolution::Stereo::yes,
                                           Convolution::Trim::yes, Convolution::Normalise::yes);
    space.loadedIndex.store(response.index);
}

void Processor::processSpace(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    const int channels = buffer.getNumChannels();
    if (space.convolution == nullptr)
        return;
    takeHandedOverResponse(count);
    if (space.loadedIndex.load(std::memory_order_relaxed) < 0 || count < 1 || channels < 1
        || count > space.loadedBlock.load(std::memory_order_relaxed)
        || (int) space.dry[0].size() < count)
        return;

    const int written = std::min(channels, 2);
    for (int c = 0; c < written; ++c)
        std::copy_n(buffer.getReadPointer(c, start), count, space.dry[(size_t) c].data());
    {
        const int convolved = std::min(channels, (int) space.loadedChannels.load(std::memory_order_relaxed));
        juce::dsp::AudioBlock<float> block(buffer.getArrayOfWritePointers(), (size_t) convolved, (size_t) start,
                                           (size_t) count);
        const SharedConvolutionQueue::PushGuard guard(*space.queue, spaceGuardMayYield());
        space.convolution->process(juce::dsp::ProcessContextReplacing<float>(block));
    }

    const double fs = sampleRate;
    const float w = automatedValue(settings, Parameter::spaceWet, position) / 100.0f;
    const float tone = automatedValue(settings, Parameter::spaceSize, position);
    const float highCoefficient = onePoleCoefficient(300.0, fs);
    double toneCutoff = 1500.0 + 165.0 * tone;
    if (toneCutoff < 5.0)
        toneCutoff = 5.0;
    const float lowCoefficient = onePoleCoefficient(toneCutoff, fs);
    const float dryGain = 1.0f - 0.45f * w;
    for (int c = 0; c < written; ++c) {
        float* out = buffer.getWritePointer(c, start);
        const float* dry = space.dry[(size_t) c].data();
        float& high = space.high[(size_t) c];
        float& low = space.low[(size_t) c];
        for (int i = 0; i < count; ++i) {
            const float convolvedSample = out[i];
            high += (convolvedSample - high) * (1.0f - highCoefficient);
            low += (convolvedSample - high - low) * (1.0f - lowCoefficient);
            out[i] = dry[i] * dryGain + w * 0.8f * low;
        }
    }
}
