/*
 * Creates render output under fresh names in a per-user temporary folder and removes unfinished
 * files when the application quits. A render first reserves a name by creating an empty file, then
 * either writes bytes into it or has a callback fill a private file that is renamed over it. The
 * paths in work are held in one shared, locked set. abandonRenderFiles marks that set and unlinks
 * its files, after which new reservations are refused and a running render learns of the quit when
 * it adds a path or finishes.
 */
#include "RenderFolder.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine::platform {

namespace fs = std::filesystem;

// Creates the folder on first use and checks it again on each call. Failures are thrown here;
// reserve turns them into error text.
fs::path renderFolder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error(ec.message());
    const fs::path folder = temp / ("tessarine-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(std::strerror(errno));
    // mkdir also reports EEXIST for a file, a link or another user's folder, so what is there is
    // examined. lstat does not follow a link, which therefore fails the directory test. Mode 0755
    // leaves 055 under the mask and is refused; 0700 leaves 0.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw std::runtime_error(std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        throw std::runtime_error("the private temporary folder " + folder.native() + " is not safe to use");
    return folder;
}

namespace {

// Enough for every render of one burst; a folder this crowded is a fault.
constexpr int kNameAttempts = 10000;

std::string systemError(int error) { return std::strerror(error); }

constexpr const char* kQuitting = "the application is quitting";

// The files renders are writing, so that a quit can take them away.
struct Unfinished {
    std::mutex mutex;
    std::set<fs::path> paths;
    // Guarded by the mutex like the paths, and not reset once set.
    bool abandoned = false;
};

Unfinished& unfinished() {
    static auto* files = new Unfinished;  // never destroyed: a render may still run as the process ends
    return *files;
}

// One render's files from reservation to answer; at its end a render the
// quit abandoned removes them.
class RenderInProgress {
public:
    // The flag and the insertion share one lock with abandonRenderFiles, so a path is either
    // listed in time for the quit to remove it or refused. After a refusal the caller must remove
    // its own file.
    bool add(const fs::path& path) {
        std::lock_guard<std::mutex> lock(unfinished().mutex);
        if (unfinished().abandoned) return false;
        unfinished().paths.insert(path);
        mine_.push_back(path);
        return true;
    }
    // False when the quit abandoned the render: its files are gone.
    bool finish() {
        // If this lock is taken before the quit's, the file is complete and stays. If the quit
        // came first, the files are unlinked again, because the render may have created one after
        // the quit removed it.
        std::lock_guard<std::mutex> lock(unfinished().mutex);
        for (const auto& path : mine_) unfinished().paths.erase(path);
        if (!unfinished().abandoned) return true;
        for (const auto& path : mine_) ::unlink(path.c_str());
        return false;
    }
    // Clears the list for renders that return early with an error. It removes no files; the
    // failing step has done that. After finish the erase finds nothing.
    ~RenderInProgress() {
        std::lock_guard<std::mutex> lock(unfinished().mutex);
        for (const auto& path : mine_) unfinished().paths.erase(path);
    }

private:
    std::vector<fs::path> mine_;
};

struct Reserved {
    fs::path path;
    int fd = -1;
    std::string error;
};

// On success the caller owns the open descriptor; on failure fd stays -1 and error holds the
// reason. A taken name is retried with the next millisecond: if 1000 and 1001 exist, the file is
// named for 1002.
Reserved reserve(std::uint64_t millis, const StampedName& nameFor, RenderInProgress& progress) {
    Reserved out;
    fs::path folder;
    try {
        folder = renderFolder();
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++millis) {
        const fs::path path = folder / nameFor(millis);
        // O_EXCL makes the check and the creation one step, so two renders, even in different
        // processes, cannot get the same name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            if (!progress.add(path)) {
                ::close(fd);
                ::unlink(path.c_str());
                out.error = kQuitting;
                return out;
            }
            out.path = path;
            out.fd = fd;
            return out;
        }
        if (errno != EEXIST) {
            out.error = systemError(errno);
            return out;
        }
    }
    out.error = "every name of this render is taken";
    return out;
}

}  // namespace

NewRenderFile writeNewRenderFile(std::uint64_t millis, const StampedName& nameFor, std::span<const std::uint8_t> bytes) {
    RenderInProgress progress;
    Reserved reserved = reserve(millis, nameFor, progress);
    if (reserved.fd < 0) return {{}, reserved.error};
    std::size_t written = 0;
    int error = 0;
    // write may take only part of the bytes, so the loop continues from what was written. A
    // signal's interruption is retried, and a result of 0 counts as an I/O error so that the loop
    // cannot spin.
    while (written < bytes.size()) {
        const ssize_t n = ::write(reserved.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += std::size_t(n);
    }
    // Some file systems report a failed write only at close. An earlier write error is kept as the
    // first cause.
    if (::close(reserved.fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(reserved.path.c_str());
        return {{}, systemError(error)};
    }
    if (!progress.finish()) return {{}, kQuitting};
    return {reserved.path, {}};
}

namespace {

// The reservation and the private file are counted in `progress`; the
// caller finishes it.
NewRenderFile produceCounted(RenderInProgress& progress, std::uint64_t millis, const StampedName& nameFor,
                             const std::function<bool(const fs::path& privatePath)>& produce) {
    // The empty file only holds the name while `produce` works on the private path, so its
    // descriptor is not needed.
    Reserved reserved = reserve(millis, nameFor, progress);
    if (reserved.fd < 0) return {{}, reserved.error};
    ::close(reserved.fd);
    if (sodium_init() < 0) {
        ::unlink(reserved.path.c_str());
        return {{}, "the secure random source could not be initialised"};
    }
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    char hex[sizeof random * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    // 16 random bytes give 32 hex digits. The file lies in the same folder as the reserved one,
    // because rename cannot cross file systems.
    const fs::path partial = reserved.path.parent_path() / (std::string("tessarine_partial_") + hex + ".part");
    if (!progress.add(partial)) {
        ::unlink(reserved.path.c_str());
        return {{}, kQuitting};
    }
    // A refusal by `produce` returns an empty path and no error text, unlike the other failures
    // here.
    if (!produce(partial)) {
        ::unlink(partial.c_str());
        ::unlink(reserved.path.c_str());
        return {};
    }
    // The rename replaces the reserved empty file in one step, so that name never shows a
    // half-written render.
    if (::rename(partial.c_str(), reserved.path.c_str()) != 0) {
        const int error = errno;
        ::unlink(partial.c_str());
        ::unlink(reserved.path.c_str());
        return {{}, systemError(error)};
    }
    return {reserved.path, {}};
}

}  // namespace

NewRenderFile produceNewRenderFile(std::uint64_t millis, const StampedName& nameFor,
                                   const std::function<bool(const fs::path& privatePath)>& produce) {
    RenderInProgress progress;
    NewRenderFile file = produceCounted(progress, millis, nameFor, produce);
    if (!file.ok()) return file;
    if (!progress.finish()) return {{}, kQuitting};
    return file;
}

NewRenderFile produceAndReadBackRenderFile(std::uint64_t millis, const StampedName& nameFor,
                                           const std::function<bool(const fs::path& privatePath)>& produce,
                                           const std::function<void(const fs::path& path)>& readBack) {
    RenderInProgress progress;
    NewRenderFile file = produceCounted(progress, millis, nameFor, produce);
    if (!file.ok()) return file;
    // The file exists only during this call. The path returned afterwards names a file that has
    // been removed.
    readBack(file.path);
    ::unlink(file.path.c_str());
    if (!progress.finish()) return {{}, kQuitting};
    return file;
}

// The lock is held throughout, so no render can add or finish a file between the flag and the
// removal.
void abandonRenderFiles() {
    std::lock_guard<std::mutex> lock(unfinished().mutex);
    unfinished().abandoned = true;
    // Kept: a writer may make its file again, and the process's last
    // moment removes them once more.
    for (const auto& path : unfinished().paths) ::unlink(path.c_str());
}

}  // namespace tessarine::platform
