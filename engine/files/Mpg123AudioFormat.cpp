/*
 * Recognises MPEG audio by its first bytes and decodes it to 32-bit float frames with libmpg123.
 * The format object tests the opening bytes, rewinds the stream and hands it to a reader; a stream
 * that fails the test is rewound too, then refused. The reader's open() settles one rate, one
 * channel count and an exact length, which the block decoding relies on. libmpg123 fetches its
 * bytes through two static callbacks that lead back to the reader's own stream. Decoding and
 * seeking share the handle and the end flag.
 */
#include "files/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <algorithm>
#include <vector>

namespace tessarine {

namespace {

const char* const kFormatName = "MP3 file";

// The format manager offers every stream to every format and libmpg123 will
// hunt through any bytes for something that looks like a frame, so only a
// stream that starts as MPEG audio does (ID3v2 tags and some zero padding first).
bool startsAsMpegAudio(juce::InputStream& in)
{
    constexpr int kMaxPadding = 1 << 16;
    juce::int64 at = in.getPosition();
    int padding = 0;
    unsigned char head[10];
    // Each pass moves past one tag or a few zero bytes and reads again, so tags and padding may
    // alternate. Fewer than 4 bytes cannot hold a frame header, which also ends the walk at the
    // end of the stream.
    for (;;) {
        in.setPosition(at);
        const int got = in.read(head, 10);
        if (got < 4)
            return false;
        if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
            if (got < 10 || head[3] == 0xff || head[4] == 0xff || ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
                return false;
            // The size holds 7 bits a byte: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so the next look
            // is 267 bytes on, or 277 when the flag 0x10 announces a footer.
            const juce::int64 size = ((juce::int64) head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9];
            at += 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
            continue;
        }
        if (head[0] == 0 && padding < kMaxPadding) {
            const int zeros = (int) (std::find_if(head, head + got, [](unsigned char b) { return b != 0; }) - head);
            at += zeros;
            padding += zeros;
            continue;
        }
        break;
    }
    const bool sync = head[0] == 0xff && (head[1] & 0xe0) == 0xe0;
    const int version = (head[1] >> 3) & 3;
    const int layer = (head[1] >> 1) & 3;
    const int bitrate = head[2] >> 4;
    const int rate = (head[2] >> 2) & 3;
    // The excluded field values are reserved or invalid in a frame header. The bytes ff fb 90 give
    // version 3, layer 1, bitrate 9 and rate 0, and pass.
    return sync && version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

class Mpg123Reader final : public StreamedFloatReader {
public:
    explicit Mpg123Reader(juce::InputStream* source) : StreamedFloatReader(source, kFormatName) {}

    ~Mpg123Reader() override
    {
        if (handle_ != nullptr) {
            mpg123_close(handle_);
            mpg123_delete(handle_);
        }
    }

    bool open()
    {
        int error = MPG123_OK;
        handle_ = mpg123_new(nullptr, &error);
        if (handle_ == nullptr)
            return false;
        // A stream whose frames change rate or channels mid-way ends there.
        mpg123_param(handle_, MPG123_ADD_FLAGS,
                     MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_NO_FRANKENSTEIN, 0.0);
        // All formats are cleared first, so that the loop below leaves float output as the only
        // choice at every rate.
        if (mpg123_format_none(handle_) != MPG123_OK)
            return false;
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        // The callbacks must be in place before the handle is opened, and they get this object
        // back as their first argument.
        if (mpg123_replace_reader_handle(handle_, &Mpg123Reader::readBytes, &Mpg123Reader::seekBytes, nullptr) != MPG123_OK
            || mpg123_open_handle(handle_, this) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 || channels > 2
            || encoding != MPG123_ENC_FLOAT_32)
            return false;
        // Keep that one format, and count every frame for an exact length.
        mpg123_format_none(handle_);
        mpg123_format(handle_, rate, channels, MPG123_ENC_FLOAT_32);
        if (mpg123_scan(handle_) != MPG123_OK)
            return false;
        const off_t length = mpg123_length(handle_);
        if (length <= 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = (juce::int64) length;
        return true;
    }

private:
    Block decodeBlock(int wanted) override
    {
        const int channels = (int) numChannels;
        scratch_.resize((size_t) wanted * (size_t) channels);
        // A read may announce a format and deliver no bytes, so an empty one is retried, three
        // reads at most. Frames that arrive along with the final status are still returned.
        for (int zeroReads = 0; zeroReads < 3 && !ended_; ++zeroReads) {
            size_t bytes = 0;
            const int status = mpg123_read(handle_, scratch_.data(), scratch_.size() * sizeof(float), &bytes);
            if (status != MPG123_OK && status != MPG123_NEW_FORMAT)
                ended_ = true; // the real end, or a stream that cannot go on
            const int frames = std::min(wanted, (int) (bytes / (sizeof(float) * (size_t) channels)));
            if (frames > 0)
                return {nullptr, scratch_.data(), frames};
        }
        return {};
    }

    bool seekToFrame(juce::int64 frame) override
    {
        // Without this, a seek back after the end would yield only empty blocks.
        ended_ = false;
        return mpg123_seek(handle_, (off_t) frame, SEEK_SET) == (off_t) frame;
    }

    static mpg123_ssize_t readBytes(void* self, void* destination, size_t bytes)
    {
        auto* reader = static_cast<Mpg123Reader*>(self);
        // A failed read becomes 0, which libmpg123 takes as the end of the data.
        return (mpg123_ssize_t) std::max(0, reader->readStream(destination, std::min<size_t>(bytes, 1 << 20)));
    }

    static off_t seekBytes(void* self, off_t offset, int whence)
    {
        return (off_t) static_cast<Mpg123Reader*>(self)->seekStream((juce::int64) offset, whence);
    }

    mpg123_handle* handle_ = nullptr;
    bool ended_ = false;
    std::vector<float> scratch_;
};

} // namespace

Mpg123AudioFormat::Mpg123AudioFormat() : ReadOnlyAudioFormat(kFormatName, ".mp3 .mp2 .mpa") {}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    const juce::int64 start = source->getPosition();
    if (startsAsMpegAudio(*source)) {
        source->setPosition(start);
        return opened<Mpg123Reader>(source, deleteStreamIfOpeningFails);
    }
    source->setPosition(start);
    return refuse(source, deleteStreamIfOpeningFails);
}

} // namespace tessarine
