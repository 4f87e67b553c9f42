/*
 * Pulls a block from the input source, takes one snapshot of the atomic settings and shapes the
 * audio in place. processChunk does the oversampled work in pieces that fit the buffers sized by
 * prepareToPlay, then applies the level; stereo width follows over the whole block. The envelopes,
 * the oversampler and the work buffer carry state between calls, and reset clears them on prepare
 * and release. Until prepareToPlay has run, the input passes through unprocessed.
 */
#include "forge/KilnworthAuditionCharacterSource.h"

#include "forge/KilnworthDriveCurves.h"
#include "forge/KilnworthNumbers.h"
#include "dsp/KilnworthOversampledRunner.h"

#include <algorithm>
#include <cmath>

// One block's settings, with percentages already turned into clamped fractions. fast and slow are
// the decay factors of the two envelope followers.
struct KilnworthAuditionCharacterSource::Settings {
    int part;
    float level;
    double attack;
    float drive, tailDistortion, overtoneDistortion;
    double width;
    int tailMode;
    double fast, slow;
};

KilnworthAuditionCharacterSource::KilnworthAuditionCharacterSource(juce::AudioSource* in)
    : input(in), oversampler(kilnworth::makeForgeOversampler(2))
{
}

KilnworthAuditionCharacterSource::~KilnworthAuditionCharacterSource() = default;

void KilnworthAuditionCharacterSource::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    blockSize = std::max(samplesPerBlockExpected, 1);
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, sampleRate);
    // Two channels whatever the output has, because mono is processed as a doubled pair.
    if (work.getNumChannels() != 2 || work.getNumSamples() != blockSize)
        work.setSize(2, blockSize);
    oversampler->initProcessing((size_t) blockSize);
    prepared = true;
    reset();
}

void KilnworthAuditionCharacterSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
    reset();
}

void KilnworthAuditionCharacterSource::reset()
{
    envelopes.fill(0.0);
    oversampler->reset();
    work.clear();
}

void KilnworthAuditionCharacterSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (input == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    input->getNextAudioBlock(info);
    auto& out = *info.buffer;
    if (info.numSamples <= 0 || out.getNumChannels() <= 0 || !prepared)
        return;

    using kilnworth::clampNumber;
    Settings s;
    s.part = part.load(std::memory_order_acquire);
    s.level = level.load(std::memory_order_acquire);
    // Attack and width are signed, the three distortion amounts are not.
    s.attack = clampNumber(attack.load(std::memory_order_acquire) / 100.0, -1.0, 1.0);
    s.drive = (float) clampNumber(drive.load(std::memory_order_acquire) / 100.0, 0.0, 1.0);
    s.tailDistortion = (float) clampNumber(tailDistortion.load(std::memory_order_acquire) / 100.0, 0.0, 1.0);
    s.overtoneDistortion = (float) clampNumber(overtoneDistortion.load(std::memory_order_acquire) / 100.0, 0.0, 1.0);
    s.width = clampNumber(width.load(std::memory_order_acquire) / 100.0, -1.0, 1.0);
    s.tailMode = kilnworth::clampTailMode(tailMode.load(std::memory_order_acquire));
    const double oversampledRate = kilnworth::kOversampling * sampleRate;
    // One-pole decay factors for time constants of 1.5 ms and 25 ms, taken at the oversampled rate
    // because the followers run there. At 176400 Hz they are about 0.9962 and 0.9998.
    s.fast = std::exp(-1.0 / (oversampledRate * 0.0015));
    s.slow = std::exp(-1.0 / (oversampledRate * 0.025));

    // A request may exceed the prepared block: with blockSize 512, 1200 frames run as 512, 512 and
    // 176.
    for (int done = 0; done < info.numSamples;) {
        const int count = std::min(blockSize, info.numSamples - done);
        processChunk(out, info.startSample + done, count, s);
        done += count;
    }

    if (s.part == kTail && std::fabs(s.width) > 0.0001 && out.getNumChannels() > 1) {
        // Shifts -1..1 to a factor of 0..2, so width 0 means factor 1, no change.
        const float f = (float) std::clamp(s.width + 1.0, 0.0, 2.0);
        float* left = out.getWritePointer(0, info.startSample);
        float* right = out.getWritePointer(1, info.startSample);
        for (int i = 0; i < info.numSamples; ++i)
            kilnworth::midSideWidth(left[i], right[i], f);
    }
}

// count must not exceed blockSize, the size that work and the oversampler were prepared for.
void KilnworthAuditionCharacterSource::processChunk(juce::AudioBuffer<float>& out, int start, int count, const Settings& s)
{
    const bool stereo = out.getNumChannels() > 1;
    work.copyFrom(0, 0, out, 0, start, count);
    work.copyFrom(1, 0, out, stereo ? 1 : 0, start, count);

    juce::dsp::AudioBlock<float> block(work.getArrayOfWritePointers(), 2, 0, (size_t) count);
    auto up = oversampler->processSamplesUp(block);

    const kilnworth::BodyCurve body(s.drive);
    const kilnworth::TailCurve tail(s.tailDistortion, s.tailMode);
    const kilnworth::OvertoneCurve overtone(s.overtoneDistortion);
    // Scales the clip so that an input of 1 comes out as 1. tanh(1.035) is about 0.776, so peaks
    // stay below about 1.29 and quiet signals gain about 1.33.
    const float clipNorm = 1.0f / std::tanh(1.035f);
    const bool shaper = s.part == kTransient && std::fabs(s.attack) > 0.0001;
    const bool bodyDrive = s.part == kBody && s.drive > 0.0001f;
    const bool tailDrive = s.part == kTail && s.tailDistortion > 0.0001f;
    const bool overtoneDrive = s.part == kOvertone && s.overtoneDistortion > 0.0001f;

    for (size_t ch = 0; ch < 2; ++ch) {
        float* x = up.getChannelPointer(ch);
        // References into the member array, so the followers run on across chunks and blocks
        // without a jump in gain.
        double& ef = envelopes[2 * ch];
        double& es = envelopes[2 * ch + 1];
        for (size_t j = 0; j < up.getNumSamples(); ++j) {
            float v = x[j];
            if (shaper) {
                const double mag = std::fabs((double) v);
                ef = (1.0 - s.fast) * mag + s.fast * ef;
                es = (1.0 - s.slow) * mag + s.slow * es;
                // The gain leaves 1 while the fast follower is above the slow one, that is, on an
                // onset. With ef 0.5, es 0.1 and attack 0.2 it is 0.4 / 0.12 x 0.3 + 1 = 2; attack
                // -0.2 would give 0 and is held at 0.15. The 0.02 avoids dividing by zero after
                // silence.
                const double g = std::clamp(std::max(ef - es, 0.0) / (es + 0.02) * s.attack * 1.5 + 1.0, 0.15, 3.0);
                v = (float) (g * v);
            }
            if (bodyDrive)
                v = body(v);
            if (tailDrive)
                v = tail(v);
            if (overtoneDrive)
                v = overtone(v);
            x[j] = std::tanh(1.035f * v) * clipNorm;
        }
    }
    oversampler->processSamplesDown(block);

    out.copyFrom(0, start, work, 0, 0, count);
    // Level comes after the clip, so volume changes loudness without changing how hard the signal
    // is clipped.
    out.applyGain(0, start, count, s.level);
    if (stereo) {
        out.copyFrom(1, start, work, 1, 0, count);
        out.applyGain(1, start, count, s.level);
    }
}
