/*
 * Finds, loads and creates WAV masters on disk. Loading reduces a requested name to a file
 * directly inside the masters folder, opens it, checks the open descriptor, then decodes, cleans,
 * makes stereo and resamples, in that order. Writing encodes both forged files in memory, then
 * claims a fresh name by exclusive creation and starts again under another when either file name
 * is taken.
 */
#include "SnareMasters.h"

#include "AudioCodec.h"
#include "LibrarySelection.h"
#include "RegionPreparation.h"
#include "SnareMorph.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine::calix {

namespace fs = std::filesystem;

namespace {

// Bounds the search for a free name; a taken name uses up an attempt, while other creation errors
// throw at once.
constexpr int kNameAttempts = 16;

// Owns one file descriptor, so early returns and exceptions close it. A negative value means
// nothing is owned, and copying is deleted because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
    // nothing.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool endsWithWav(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast matters: tolower is undefined for negative char values, which bytes of UTF-8 names
    // can be.
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".wav";
}

[[noreturn]] void notFound(const std::string& fileName)
{
    throw MissingFileError("Snare Lab master not found: " + fileName);
}

// Opens a master for reading without ever blocking on it: a FIFO or a device
// under a master's name is refused before anything reads from it.
int openRegularFile(const fs::path& path, const std::string& fileName)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        notFound(fileName);
    struct stat info {};
    // fstat describes the file actually opened, so replacing the path afterwards cannot change the
    // answer.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        notFound(fileName);
    // Non-blocking mode was needed just for the open; the decoder gets a descriptor with ordinary
    // blocking reads.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

// Writes the whole file, or removes what it created and throws.
void writeNewFile(int fd, const fs::path& path, const std::vector<unsigned char>& bytes)
{
    // write may accept fewer bytes than offered, so the loop resumes at the first unwritten byte;
    // an interrupted call is simply repeated.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // The message is taken first because close and unlink may overwrite errno.
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error("Could not write " + path.filename().string() + ": " + reason);
        }
        done += static_cast<size_t>(written);
    }
    // Some file systems report a write error as late as close, so a failure here also discards the
    // file.
    if (::close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(path.c_str());
        throw std::runtime_error("Could not write " + path.filename().string() + ": " + reason);
    }
}

// A new file, never one that exists (nor a link in its place); -1 with
// EEXIST when the name is taken.
int createExclusive(const fs::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

} // namespace

// Keeps just the last component, so folders in the name have no effect: "kits/Snare 01/" becomes
// "Snare 01" and then "Snare 01.wav", and "../x.WAV" becomes "x.WAV".
fs::path _resolve_master_path(const fs::path& masters, const std::string& name)
{
    std::string component = name;
    while (component.size() > 1 && component.back() == '/')
        component.pop_back();
    if (const size_t slash = component.rfind('/'); slash != std::string::npos)
        component = component.substr(slash + 1);
    // Tested after the slashes are stripped, since "/" becomes empty only then. A NUL would cut
    // the path short once it is passed on as a C string.
    if (component.empty() || component == "." || component == ".." || component.find('\0') != std::string::npos)
        notFound(component);
    const std::string fileName = endsWithWav(component) ? component : component + ".wav";
    const fs::path path = masters / fileName;
    std::error_code error;
    // The error_code overload does not throw, so an unreadable path ends as the same not-found
    // error as a missing one.
    if (!fs::is_regular_file(path, error))
        notFound(fileName);
    return path;
}

AudioBuffer _load_master(const fs::path& masters, const std::string& name)
{
    const fs::path path = _resolve_master_path(masters, name);
    const std::string fileName = path.filename().string();
    // The type is checked again on the open file: the name may change hands in between.
    Descriptor fd(openRegularFile(path, fileName));
    AudioBuffer audio;
    try {
        audio = decodeAudioDescriptor(fd.get());
    } catch (const AudioDecodeError& error) {
        throw std::runtime_error("Snare Lab master " + fileName + " could not be decoded: " + error.what());
    }
    if (audio.sampleRate <= 0)
        throw std::runtime_error("Snare Lab master " + fileName + " has no sample rate");
    // Cleaned before resampling, which combines neighbouring samples and could spread one NaN over
    // many.
    replaceNonFiniteSamples(audio);
    audio = _stereo(audio);
    _resample_to_sr(audio, kTargetSampleRate);
    return audio;
}

ForgedFiles writeForgedMasterAndPreview(const fs::path& masters, const fs::path& previews, const AudioBuffer& forged)
{
    const AudioBuffer stereo = _stereo(forged);
    // Encoded once, ahead of the loop: retries write the same bytes, and an encoding failure
    // leaves no file behind.
    const std::vector<unsigned char> master = encodeWav(stereo, SF_FORMAT_PCM_24);
    const std::vector<unsigned char> preview = encodeWav(stereo, SF_FORMAT_PCM_16);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        ForgedFiles files;
        files.name = "TESSRN_SNARELAB_FORGED_" + randomHexDigits(9);
        files.masterPath = masters / (files.name + ".wav");
        files.previewPath = previews / (files.name + "_preview.wav");
        const int masterFd = createExclusive(files.masterPath);
        if (masterFd < 0) {
            if (errno == EEXIST)
                continue;
            throw std::runtime_error("Could not create " + files.masterPath.filename().string() + ": "
                                     + std::strerror(errno));
        }
        // writeNewFile takes over the descriptor and closes it on success and on failure, so it
        // must not be used afterwards.
        writeNewFile(masterFd, files.masterPath, master);
        const int previewFd = createExclusive(files.previewPath);
        if (previewFd < 0) {
            if (errno == EEXIST) {
                // Someone else's preview holds the name: start over under another.
                ::unlink(files.masterPath.c_str());
                continue;
            }
            throw std::runtime_error("Could not create " + files.previewPath.filename().string() + ": "
                                     + std::strerror(errno));
        }
        writeNewFile(previewFd, files.previewPath, preview);
        return files;
    }
    throw std::runtime_error("Could not find a free name for the forged master");
}

} // namespace tessarine::calix
