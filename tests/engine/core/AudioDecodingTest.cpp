// Decoding through the engine's real paths, against sox as an outside
// reference, and the crafted headers that must fail fast.
#include "support/EngineFixture.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

using namespace tessarine::testing;

namespace {

// Sox generates source signals, encodes each one, and decodes the coded file again as the
// reference. The engine then takes the same file through four cache calls and a direct play, and
// expectSameAudio compares each cached buffer with the reference. The second test needs no sox: it
// assembles small AIFF and WAV images byte by byte, mixes in two stored inputs, and checks the
// code each entry point returns. Both tests read results out of gAudioEngine through the ids the
// cache calls return, so a buffer has to be examined before the cache is cleared. All files go
// into the one temp directory made here.
juce::File folder()
{
    auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("audio-decoding");
    dir.createDirectory();
    return dir;
}

std::string path(const juce::File& file) { return file.getFullPathName().toStdString(); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<uint8_t> bytesOf(const juce::File& file)
{
    std::ifstream in(path(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, so the
// caller carries on and has to notice a missing output itself, as soxDecode does with its null
// reader.
void sox(juce::StringArray args)
{
    args.insert(0, "sox");
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(args, juce::ChildProcess::wantStdErr)) << args.joinIntoString(" ").toStdString();
    // Reading until sox closes its output comes before asking for the exit code: it drains the
    // pipe, so sox cannot block on a full one, and it waits for the end of the run.
    const juce::String errors = process.readAllProcessOutput();
    ASSERT_EQ(process.getExitCode(), 0u) << args.joinIntoString(" ").toStdString() << "\n" << errors.toStdString();
}

// The whole file as sox decodes it: 32-bit float through JUCE's WAV reader.
juce::AudioBuffer<float> soxDecode(const juce::File& file)
{
    // The old extension stays in the name: coded3.flac gives coded3.flac.ref.wav. An exported .wav
    // therefore gets a reference beside it instead of being overwritten while sox reads it.
    const auto wav = file.withFileExtension(file.getFileExtension().substring(1) + ".ref.wav");
    sox({file.getFullPathName(), "-e", "floating-point", "-b", "32", wav.getFullPathName()});
    juce::WavAudioFormat format;
    // The reader takes over the released stream, and the final true has the stream deleted as well
    // when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(wav.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr) {
        ADD_FAILURE() << "sox wrote no WAV for " << path(file);
        return audio;
    }
    audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// RMS of each 20 ms window, in dB: how a lossy decode is compared.
std::vector<double> windowLevels(const juce::AudioBuffer<float>& audio, int window)
{
    std::vector<double> levels;
    // Only full windows count: 1000 samples with a window of 882 give one level, and the last 118
    // are left out.
    for (int start = 0; start + window <= audio.getNumSamples(); start += window) {
        double sum = 0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = start; i < start + window; ++i)
                sum += (double) audio.getSample(ch, i) * audio.getSample(ch, i);
        // The mean runs over all channels together. The 1e-20 keeps the logarithm finite, so
        // digital silence reads as -200 dB.
        levels.push_back(10.0 * std::log10(sum / (window * audio.getNumChannels()) + 1e-20));
    }
    return levels;
}

// The options stand between sox's input and output names, which makes them apply to the coded
// file. The export check also uses this struct, only for its tolerance.
struct Encoding {
    const char* name;
    const char* extension;
    juce::StringArray options;
    float sampleTolerance; // below zero: a lossy decoder of its own, compared window by window
};

// The length is that of the whole mix, padding included, and the test turns it into an exact frame
// count: 7 s at 44100 Hz is 308,700 frames.
struct Signal {
    const char* name;
    double seconds;
    // Made by sox from one or more generated parts, mixed.
    std::vector<juce::StringArray> parts;
};

class AudioDecoding : public ReadyEngine {
protected:
    // Hands out the cached sample's own buffer, not a copy. Callers check that the id is at least
    // 1 first, and finish with the reference before clearing the cache.
    juce::AudioBuffer<float>& bufferOf(int id)
    {
        auto* sample = gAudioEngine.findCachedSampleLocked(id);
        EXPECT_NE(sample, nullptr);
        return *sample->buffer;
    }
};

void expectSameAudio(const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& want, const Encoding& encoding,
                     const std::string& what)
{
    ASSERT_EQ(got.getNumChannels(), want.getNumChannels()) << what;
    if (encoding.sampleTolerance >= 0) {
        ASSERT_EQ(got.getNumSamples(), want.getNumSamples()) << what << ": every frame, the quiet end included";
        // One worst difference is kept instead of an expectation per sample: 7 s of stereo is
        // 617,400 comparisons, and a bad decode would otherwise report nearly all of them.
        float worst = 0;
        int at = 0;
        for (int ch = 0; ch < want.getNumChannels(); ++ch)
            for (int i = 0; i < want.getNumSamples(); ++i)
                if (const float d = std::abs(got.getSample(ch, i) - want.getSample(ch, i)); d > worst) {
                    worst = d;
                    at = i;
                }
        EXPECT_LE(worst, encoding.sampleTolerance) << what << ": worst at frame " << at;
        return;
    }
    // Two MP3 decoders differ by their filters and a few frames of delay: the
    // level of every 20 ms window agrees, silence stays silence.
    const auto a = windowLevels(got, 882);
    const auto b = windowLevels(want, 882);
    // Lengths a few frames apart may differ by one full window. Adding 1 to the smaller count
    // avoids subtracting unsigned sizes.
    ASSERT_GE(std::min(a.size(), b.size()) + 1, std::max(a.size(), b.size())) << what;
    for (size_t w = 0; w < std::min(a.size(), b.size()); ++w) {
        // Skipped only when both are quiet: -200 against -95 dB is silence either way, though 105
        // dB apart. If just one side is quiet, the 3 dB check still runs, so lost or invented
        // sound fails.
        if (b[w] < -80 && a[w] < -80)
            continue;
        EXPECT_NEAR(a[w], b[w], 3.0) << what << ": window " << w;
    }
}

} // namespace

TEST_F(AudioDecoding, CompressedAndAiffFilesDecodeWholeThroughEveryPath)
{
    // A 24-bit step is 2^-23, about 1.19e-7, so 1e-7 lets no sample be off by even one step. A
    // 16-bit step is about 3.05e-5, so the Vorbis limit allows one step but not two.
    const Encoding encodings[] = {
        {"FLAC 16-bit", "flac", {"-b", "16"}, 1e-7f},
        {"FLAC 24-bit", "flac", {"-b", "24"}, 1e-7f},
        {"Ogg Vorbis", "ogg", {"-C", "3"}, 5e-5f}, // sox reads Vorbis as 16-bit
        {"AIFF 16-bit", "aiff", {"-b", "16"}, 1e-7f},
        {"MP3", "mp3", {"-C", "192"}, -1.0f},
    };
    // Long silences show up a decoder that stops early. In the second signal a tone at 1% level
    // starts at 5.5 s, so treating the silence as the end would lose real audio; both parts are
    // padded to 6 s.
    const Signal signals[] = {
        {"1 s of noise, 6 s of silence", 7.0, {{"synth", "1", "whitenoise", "vol", "0.5", "pad", "0", "6"}}},
        {"noise, 5 s of silence, a quiet tone, silence",
         6.0,
         {{"synth", "0.5", "pinknoise", "vol", "0.5", "pad", "0", "5.5"},
          {"synth", "0.3", "sine", "1000", "vol", "0.01", "pad", "5.5", "0.2"}}},
    };
    const auto dir = folder();
    int n = 0;
    for (const auto& signal : signals) {
        // The source, at 24 bits so that every encoding starts from the same audio.
        juce::StringArray mix;
        std::vector<juce::File> parts;
        for (const auto& part : signal.parts) {
            parts.push_back(dir.getChildFile("part" + juce::String(n++) + ".wav"));
            juce::StringArray args{"-n", "-r", "44100", "-c", "2", "-b", "24", parts.back().getFullPathName()};
            args.addArray(part);
            sox(args);
        }
        const auto source = dir.getChildFile("source" + juce::String(n++) + ".wav");
        // Sox's -m wants at least two inputs, so a single part simply becomes the source.
        if (parts.size() == 1) {
            parts[0].moveFileTo(source);
        } else {
            juce::StringArray args{"-m"};
            // Without an explicit -v, sox scales each mixed input by one over their number, which
            // would halve the noise and the quiet tone.
            for (const auto& part : parts)
                args.addArray(juce::StringArray{"-v", "1", part.getFullPathName()});
            args.add(source.getFullPathName());
            sox(args);
        }

        for (const auto& encoding : encodings) {
            const std::string what = std::string(encoding.name) + ", " + signal.name;
            SCOPED_TRACE(what);
            const auto file = dir.getChildFile("coded" + juce::String(n++) + "." + encoding.extension);
            juce::StringArray args{source.getFullPathName()};
            args.addArray(encoding.options);
            args.add(file.getFullPathName());
            sox(args);
            const auto reference = soxDecode(file);
            // sox's MP3 decoder keeps a few frames of encoder delay; the file's
            // own header gives the length, which is the source's.
            const int frames = encoding.sampleTolerance >= 0 ? reference.getNumSamples() : (int) std::lround(signal.seconds * 44100);
            // Checks sox's own decode against the intended length, so a short reference cannot
            // become the expected result.
            if (encoding.sampleTolerance >= 0)
                ASSERT_EQ(frames, (int) std::lround(signal.seconds * 44100)) << "the reference itself";

            const auto bytes = bytesOf(file);
            struct Path { const char* name; int id; };
            // All four entries are cached before any is compared, so the ids must stay valid side
            // by side. Zero for both trim arguments must leave the whole file.
            const Path paths[] = {
                {"cacheWav", tessarine_engine_cache_wav(path(file).c_str())},
                {"cacheWavMemory", tessarine_engine_cache_wav_memory(bytes.data(), bytes.size())},
                {"cacheWavTrimmed", tessarine_engine_cache_wav_trimmed(path(file).c_str(), 0, 0)},
                {"cacheWavMemoryTrimmed", tessarine_engine_cache_wav_memory_trimmed(bytes.data(), bytes.size(), 0, 0)},
            };
            for (const auto& p : paths) {
                ASSERT_GE(p.id, 1) << p.name;
                const auto& got = bufferOf(p.id);
                // Needed besides expectSameAudio, which for MP3 compares windows and would let a
                // small difference in length through.
                ASSERT_EQ(got.getNumSamples(), frames) << p.name << ": every frame, the quiet end included";
                expectSameAudio(got, reference, encoding, what + " via " + p.name);
            }

            // The export writes what was decoded, whole.
            const auto exported = dir.getChildFile("export" + juce::String(n++) + ".wav");
            ASSERT_EQ(tessarine_engine_export_cached_wav(paths[0].id, path(exported).c_str()), 0);
            const auto written = soxDecode(exported);
            ASSERT_EQ(written.getNumSamples(), frames) << "exportCachedWav";
            // Two 24-bit steps, 2^-22. The export is held against the engine's own buffer, not the
            // reference, so even the MP3 case is compared sample by sample.
            const Encoding pcm24{"", "", {}, 1.0f / 4194304.0f};
            expectSameAudio(written, bufferOf(paths[0].id), pcm24, what + " exported");

            // Playing the file directly decodes it the same way.
            ASSERT_EQ(tessarine_engine_play_wav(path(file).c_str()), 0);
            double position = 0, duration = 0;
            int playing = 0;
            ASSERT_EQ(tessarine_engine_get_playback_telemetry(&position, &duration, &playing), 0);
            // The tolerance of 1 ms is about 44 frames.
            EXPECT_NEAR(duration, frames / 44100.0, 1e-3) << "playWav";
            tessarine_engine_stop();
            // The next encoding starts from an empty cache; no id or buffer from this round is
            // used after this.
            tessarine_engine_clear_cache();
        }
    }
}

namespace {

// Highest byte first, as AIFF stores numbers: 18 in 4 bytes is 00 00 00 12. Bits beyond the given
// width are dropped.
void putBig(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += (char) ((value >> (8 * i)) & 0xff);
}

// Lowest byte first, as WAV stores numbers: 44100 is 0xAC44 and becomes 44 AC 00 00.
void putLittle(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += (char) ((value >> (8 * i)) & 0xff);
}

// An AIFF at 44100 Hz with `dataBytes` of a ramp after its header.
std::string aiff(int channels, int bits, uint32_t frames, size_t dataBytes)
{
    std::string body = "AIFFCOMM";
    // The COMM chunk's size: 2 bytes of channels, 4 of frames, 2 of bits and 10 for the sample
    // rate. The frame count is written as given and never checked against dataBytes, so a case can
    // make them disagree.
    putBig(body, 18, 4);
    putBig(body, (uint64_t) channels, 2);
    putBig(body, frames, 4);
    putBig(body, (uint64_t) bits, 2);
    // The explicit length keeps the zero bytes, at which a plain string literal would end.
    body += std::string("\x40\x0e\xac\x44\0\0\0\0\0\0", 10);
    body += "SSND";
    // The extra 8 are the offset and block size fields, both zero, written next and counted in the
    // chunk.
    putBig(body, dataBytes + 8, 4);
    putBig(body, 0, 8);
    for (size_t i = 0; i < dataBytes; ++i)
        body += (char) (i * 7);
    std::string file = "FORM";
    // The FORM size leaves out its own 8 bytes of name and size but includes the AIFF tag that
    // opens the body.
    putBig(file, body.size(), 4);
    return file + body;
}

// A WAV at 44100 Hz; `extensible` gives the extensible header with no
// speakers in its channel mask.
std::string wav(int format, int channels, int bits, size_t dataBytes, bool extensible = false)
{
    std::string fmt;
    putLittle(fmt, extensible ? 0xfffe : (uint64_t) format, 2);
    putLittle(fmt, (uint64_t) channels, 2);
    putLittle(fmt, 44100, 4);
    // The division drops the remainder, so 12-bit samples are declared with one byte each.
    putLittle(fmt, 44100u * (uint64_t) channels * (uint64_t) (bits / 8), 4);
    putLittle(fmt, (uint64_t) channels * (uint64_t) (bits / 8), 2);
    putLittle(fmt, (uint64_t) bits, 2);
    if (extensible) {
        // The extension's size: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
        putLittle(fmt, 22, 2);
        putLittle(fmt, (uint64_t) bits, 2);
        putLittle(fmt, 0, 4);
        putLittle(fmt, (uint64_t) format, 4); // the sub-format GUID: its first field, then the fixed rest
        fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    }
    std::string body = "WAVEfmt ";
    putLittle(body, fmt.size(), 4);
    body += fmt + "data";
    putLittle(body, dataBytes, 4);
    for (size_t i = 0; i < dataBytes; ++i)
        body += (char) (i * 7);
    std::string file = "RIFF";
    putLittle(file, body.size(), 4);
    return file + body;
}

std::string fromBase64(const char* text)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE(juce::Base64::convertFromBase64(out, text));
    return std::string((const char*) out.getData(), out.getDataSize());
}

} // namespace

TEST_F(AudioDecoding, HeadersNoRealFileHasAreRefusedAtOnce)
{
    struct Case { const char* what; const char* extension; std::string bytes; };
    // The built cases mostly carry the data their header asks for: 100 stereo frames of 20-bit
    // samples, 3 bytes each, are 600 bytes. The 40000-channel one does not: a single frame would
    // take 160,000 bytes and it has 300.
    const Case cases[] = {
        // Found by fuzzing: the sample size reads 64527 bits, and JUCE's reader
        // never advanced past its first frame.
        {"203-byte AIFF of 64527-bit samples", "aiff",
         fromBase64("Rk9STQAAAK5BSUZGQ09NTQAAABIAAQAAAED8D0AOrEQAAAAAAABTU/7///8AiAAAAAAAAAAAAAAH/v///8IPNhYOHAUg3iRoJn4nCyYKI4Qf"
                    "lBpiFCMNFQWD/bn2Be636BricN312tTZMNkX2ovdfuHR51jt2vUW/ML/////////GuJw3fXa1Nkw2Rfai91+4dHnWO3a9f///wEmpSS/"
                    "IWEcrxbZEBkItAD3+THxsOrA5Krfqtv12a/Y8dnB3Bff3OTpLwvyAvmIAVA=")},
        // Found by fuzzing: JUCE's own MP3 decoder wrote out of bounds on it.
        {"87-byte crafted MPEG input", "mp3",
         fromBase64("KgEAAFJJ////DEYCAAAcAOJmbf/iZldB/0NDRk9STQAAAK5BSUZGQ09NTQAAABIATjEwX19jeHhhYml2C/IC+YgBUElGtwIAABwAV0H7/"
                    "+Jmbf/iZm3B")},
        {"AIFF of 0-bit samples", "aiff", aiff(1, 0, 100, 200)},
        {"AIFF of 12-bit samples", "aiff", aiff(1, 12, 100, 200)},
        {"AIFF of 20-bit samples", "aiff", aiff(2, 20, 100, 600)},
        {"AIFF of 40-bit samples", "aiff", aiff(1, 40, 100, 500)},
        {"AIFF of 200 channels", "aiff", aiff(200, 16, 10, 4000)},
        {"AIFF of 40000 channels", "aiff", aiff(40000, 32, 1, 300)},
        {"WAV of 12-bit samples", "wav", wav(1, 1, 12, 300)},
        {"WAV of 16-bit floats", "wav", wav(3, 1, 16, 300)},
        {"WAV of 200 channels", "wav", wav(1, 200, 16, 4000)},
        {"extensible WAV of 300 unnamed channels", "wav", wav(1, 300, 16, 6000, true)},
    };
    const auto dir = folder();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.getChildFile("crafted" + juce::String(n++) + "." + c.extension);
        file.replaceWithData(c.bytes.data(), c.bytes.size());
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        // The code depends on the entry point, not on the defect: loading by path answers -4, the
        // other three cache calls -3 and playing 4. These are EXPECTs, so one wrong answer does
        // not hide the others.
        EXPECT_EQ(tessarine_engine_cache_wav(path(file).c_str()), -4);
        EXPECT_EQ(tessarine_engine_cache_wav_memory(data, c.bytes.size()), -3);
        EXPECT_EQ(tessarine_engine_cache_wav_trimmed(path(file).c_str(), 0, 0), -3);
        EXPECT_EQ(tessarine_engine_cache_wav_memory_trimmed(data, c.bytes.size(), 0, 0), -3);
        EXPECT_EQ(tessarine_engine_play_wav(path(file).c_str()), 4);
    }

    // The same builders make files that are read, so the refusals above are
    // about the one field each case breaks.
    struct Readable { const char* what; const char* extension; std::string bytes; int frames; };
    // A WAV header holds no frame count, so the expected one follows from the data: 2000 bytes
    // over 100 channels of 2 bytes are 10 frames.
    const Readable readable[] = {
        {"AIFF of 16-bit stereo", "aiff", aiff(2, 16, 100, 400), 100},
        {"AIFF of 24-bit samples", "aiff", aiff(1, 24, 100, 300), 100},
        {"AIFF of 128 channels", "aiff", aiff(128, 8, 10, 1280), 10},
        {"WAV of 8-bit samples", "wav", wav(1, 1, 8, 100), 100},
        {"WAV of 32-bit floats", "wav", wav(3, 2, 32, 800), 100},
        {"extensible WAV of 100 unnamed channels", "wav", wav(1, 100, 16, 2000, true), 10},
    };
    for (const auto& c : readable) {
        SCOPED_TRACE(c.what);
        const auto file = dir.getChildFile("readable" + juce::String(n++) + "." + c.extension);
        file.replaceWithData(c.bytes.data(), c.bytes.size());
        const int id = tessarine_engine_cache_wav(path(file).c_str());
        ASSERT_GE(id, 1);
        EXPECT_EQ(bufferOf(id).getNumSamples(), c.frames);
    }
}
