#include "files/SampleChunks.h"
#include "files/AudioFormats.h"

#include <algorithm>
#include <cstring>

namespace tessarine {

SamplesOnlyStream::SamplesOnlyStream(juce::MemoryBlock header, juce::InputStream& source, juce::int64 samplesAt,
                                     juce::int64 samplesLength)
    : header_(std::move(header)), source_(source), samplesAt_(samplesAt), samplesLength_(samplesLength)
{
}

bool SamplesOnlyStream::setPosition(juce::int64 position)
{
    position_ = juce::jlimit<juce::int64>(0, getTotalLength(), position);
    return true;
}

int SamplesOnlyStream::read(void* destination, int bytes)
{
    auto* out = static_cast<char*>(destination);
    const auto headerSize = (juce::int64) header_.getSize();
    int filled = 0;
    while (filled < bytes && position_ < getTotalLength()) {
        const int wanted = (int) std::min<juce::int64>(bytes - filled, getTotalLength() - position_);
        if (position_ < headerSize) {
            const int n = (int) std::min<juce::int64>(wanted, headerSize - position_);
            std::memcpy(out + filled, static_cast<const char*>(header_.getData()) + position_, (size_t) n);
            filled += n;
            position_ += n;
            continue;
        }
        if (!source_.setPosition(samplesAt_ + position_ - headerSize))
            break;
        const int got = source_.read(out + filled, wanted);
        if (got <= 0)
            break;
        filled += got;
        position_ += got;
    }
    return filled;
}

namespace {

bool is(const unsigned char* bytes, const char (&name)[5]) { return std::memcmp(bytes, name, 4) == 0; }

bool readAt(juce::InputStream& in, juce::int64 at, void* destination, int bytes)
{
    return in.setPosition(at) && in.read(destination, bytes) == bytes;
}

struct Span {
    juce::int64 at = -1;
    juce::int64 length = 0;
};

// The copies of "fmt " and COMM keep what JUCE's readers look at: 40 bytes
// of an extensible "fmt ", the 22 of an AIFF-C COMM with its compression type.
constexpr juce::int64 kWavFormatBytesKept = 40;
constexpr juce::int64 kAiffCommonBytesKept = 22;

// A walk over every chunk to the end of the source. Each chunk must fit in
// the bytes that are there; the first of each wanted kind is kept.
template <typename LengthOf>
bool walkChunks(juce::InputStream& in, juce::int64 from, juce::int64 end, LengthOf lengthOf, const char (&first)[5], Span& a,
                const char (&second)[5], Span& b)
{
    for (juce::int64 at = from; at + 8 <= end;) {
        unsigned char head[8];
        if (!readAt(in, at, head, 8))
            return false;
        const juce::int64 length = lengthOf(head);
        const juce::int64 body = at + 8;
        if (length < 0 || length > end - body)
            return false; // the chunk claims more bytes than the source holds
        if (is(head, first) && a.at < 0)
            a = {body, length};
        else if (is(head, second) && b.at < 0)
            b = {body, length};
        at = body + length + (length & 1);
    }
    return a.at >= 0 && b.at >= 0;
}

// The container's first 12 bytes (its id, size and form type), from the
// source's position, whose length must be known.
struct Opening {
    explicit Opening(juce::InputStream& in) : start(in.getPosition()), end(in.getTotalLength())
    {
        read = end >= 0 && readAt(in, start, head, 12);
    }
    juce::int64 start;
    juce::int64 end;
    unsigned char head[12] = {};
    bool read = false;
};

// A chunk, its size in the container's byte order, its content and pad byte.
void writeChunk(juce::MemoryOutputStream& out, const char (&id)[5], const juce::MemoryBlock& content, bool bigEndian)
{
    out.write(id, 4);
    if (bigEndian)
        out.writeIntBigEndian((int) content.getSize());
    else
        out.writeInt((int) content.getSize());
    out.write(content.getData(), content.getSize());
    if ((content.getSize() & 1) != 0)
        out.writeByte(0);
}

juce::MemoryBlock copyOf(juce::InputStream& in, juce::int64 at, juce::int64 bytes)
{
    juce::MemoryBlock block((size_t) bytes, true);
    if (!readAt(in, at, block.getData(), (int) bytes))
        block.reset();
    return block;
}

} // namespace

std::unique_ptr<SamplesOnlyStream> wavSamplesOnly(juce::InputStream& in)
{
    const Opening open(in);
    if (!open.read)
        return nullptr;
    const bool rf64 = is(open.head, "RF64");
    if ((!rf64 && !is(open.head, "RIFF")) || !is(open.head + 8, "WAVE"))
        return nullptr;

    // An RF64 data chunk is sized by the ds64 chunk that opens the file.
    juce::int64 rf64DataLength = -1;
    if (rf64) {
        unsigned char ds64[8 + 16];
        if (!readAt(in, open.start + 12, ds64, (int) sizeof ds64) || !is(ds64, "ds64")
            || (juce::uint32) juce::ByteOrder::littleEndianInt(ds64 + 4) < 28)
            return nullptr;
        rf64DataLength = (juce::int64) juce::ByteOrder::littleEndianInt64(ds64 + 16);
    }
    const auto lengthOf = [&](const unsigned char* chunk) {
        if (rf64 && is(chunk, "data"))
            return rf64DataLength;
        return (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt(chunk + 4);
    };
    Span format, data;
    if (!walkChunks(in, open.start + 12, open.end, lengthOf, "fmt ", format, "data", data) || format.length < 16)
        return nullptr;

    juce::MemoryBlock fmt = copyOf(in, format.at, std::min(format.length, kWavFormatBytesKept));
    if (fmt.getSize() == 0)
        return nullptr;
    const auto* f = static_cast<const unsigned char*>(fmt.getData());
    const auto tag = juce::ByteOrder::littleEndianShort(f);
    const auto channels = juce::ByteOrder::littleEndianShort(f + 2);
    // PCM, float and extensible only: JUCE would hand the Ogg Vorbis tags to
    // its own Ogg reader, which trusts the stream's granules.
    if ((tag != 1 && tag != 3 && tag != 0xfffe) || channels < 1 || channels > kMaxFileChannels)
        return nullptr;

    const auto fmtBytes = (juce::int64) fmt.getSize();
    const juce::int64 fmtChunk = 8 + fmtBytes + (fmtBytes & 1);
    const bool large = data.length > 0x7fffffff;
    juce::MemoryOutputStream header;
    if (large) {
        header.write("RF64", 4);
        header.writeInt(-1);
        header.write("WAVE", 4);
        header.write("ds64", 4);
        header.writeInt(28);
        header.writeInt64(4 + 36 + fmtChunk + 8 + data.length); // the RIFF size
        header.writeInt64(data.length);
        header.writeInt64(0);
        header.writeInt(0);
    } else {
        header.write("RIFF", 4);
        header.writeInt((int) (4 + fmtChunk + 8 + data.length));
        header.write("WAVE", 4);
    }
    writeChunk(header, "fmt ", fmt, false);
    header.write("data", 4);
    header.writeInt(large ? -1 : (int) data.length);
    return std::make_unique<SamplesOnlyStream>(header.getMemoryBlock(), in, data.at, data.length);
}

std::unique_ptr<SamplesOnlyStream> aiffSamplesOnly(juce::InputStream& in)
{
    const Opening open(in);
    if (!open.read)
        return nullptr;
    if (!is(open.head, "FORM") || (!is(open.head + 8, "AIFF") && !is(open.head + 8, "AIFC")))
        return nullptr;
    const auto lengthOf = [](const unsigned char* chunk) {
        return (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt(chunk + 4);
    };
    Span common, sound;
    if (!walkChunks(in, open.start + 12, open.end, lengthOf, "COMM", common, "SSND", sound) || common.length < 18
        || sound.length < 8)
        return nullptr;

    juce::MemoryBlock comm = copyOf(in, common.at, std::min(common.length, kAiffCommonBytesKept));
    unsigned char offset[4];
    if (comm.getSize() == 0 || !readAt(in, sound.at, offset, 4))
        return nullptr;
    const auto skip = (juce::int64) juce::ByteOrder::bigEndianInt(offset);
    if (skip > sound.length - 8)
        return nullptr;
    const juce::int64 soundAt = sound.at + 8 + skip;
    const juce::int64 soundBytes = sound.length - 8 - skip;

    auto* c = static_cast<unsigned char*>(comm.getData());
    const auto channels = juce::ByteOrder::bigEndianShort(c);
    const auto bits = juce::ByteOrder::bigEndianShort(c + 6);
    if (channels < 1 || channels > kMaxFileChannels)
        return nullptr;
    // JUCE takes the frame count from COMM and bounds it by the SSND size
    // with its 8-byte open.head counted in: bound it by the sound bytes alone.
    const juce::int64 frameBytes = (juce::int64) channels * bits / 8;
    if (frameBytes > 0) {
        const auto frames = std::min<juce::int64>((juce::int64) juce::ByteOrder::bigEndianInt(c + 2), soundBytes / frameBytes);
        c[2] = (unsigned char) (frames >> 24);
        c[3] = (unsigned char) (frames >> 16);
        c[4] = (unsigned char) (frames >> 8);
        c[5] = (unsigned char) frames;
    }

    const auto commBytes = (juce::int64) comm.getSize();
    const juce::int64 formSize = 4 + 8 + commBytes + (commBytes & 1) + 8 + 8 + soundBytes;
    if (formSize > 0x7fffffff)
        return nullptr; // JUCE reads the FORM size as a signed 32-bit count
    juce::MemoryOutputStream header;
    header.write("FORM", 4);
    header.writeIntBigEndian((int) formSize);
    header.write(open.head + 8, 4);
    writeChunk(header, "COMM", comm, true);
    header.write("SSND", 4);
    header.writeIntBigEndian((int) (8 + soundBytes));
    header.writeIntBigEndian(0);
    header.writeIntBigEndian(0);
    return std::make_unique<SamplesOnlyStream>(header.getMemoryBlock(), in, soundAt, soundBytes);
}

} // namespace tessarine
