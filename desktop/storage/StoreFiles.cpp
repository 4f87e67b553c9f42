/*
 * Reads whole files under a size limit, replaces files atomically and removes leftover temporary
 * files. A read opens the file, checks on the open descriptor that it is a regular file and fails
 * if the size changes meanwhile. A write goes to a new temporary file, which is synced, renamed
 * over the target and made durable by syncing the folder. Failures come back as values with the
 * system's error text, and FileDescriptor closes descriptors on early returns.
 */
#include "StoreFiles.h"

#include <atomic>
#include <type_traits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tessarine::storage {

namespace fs = std::filesystem;

namespace {

// Null unless a hook is set, in which case step() calls it before and after the stages of an
// atomic write.
std::atomic<test_hooks::AtomicWriteHook> gHook{nullptr};

void step(AtomicWriteStep s, bool after)
{
    if (auto hook = gHook.load(std::memory_order_relaxed))
        hook(s, after);
}

// Sole owner of a descriptor, with -1 for none. closeNow may be called repeatedly, since it
// forgets the descriptor even if close fails; its result serves callers that must notice a close
// error.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { closeNow(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    int closeNow()
    {
        int result = 0;
        if (fd_ >= 0)
            result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Loops because write may take fewer bytes than asked. Each call is capped at 1 GiB, so 2.5 GiB
// needs at least three. An interrupted call is repeated, and a call that writes nothing becomes
// EIO so that the loop cannot spin.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int& error)
{
    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(size, std::size_t(1) << 30);
        const ssize_t written = ::write(fd, data, chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (written == 0) {
            error = EIO;
            return false;
        }
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}

// A bare name such as "a.json" has an empty parent, which could not be opened for syncing; "."
// stands for it.
fs::path folderOf(const fs::path& file)
{
    auto parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

template <typename Buffer>
Buffer makeBuffer(std::size_t size)
{
    if constexpr (std::is_same_v<Buffer, std::string>)
        return std::string(size, '\0');
    else
        return Buffer(size);
}

// The limit is tested before the buffer is allocated, and a file of exactly that size passes. If
// fstat reports 10 bytes, a file cut to 6 meets end of file with filled at 6 and fails, while one
// grown to 11 fails at the probe. An empty file goes straight to the probe and gives an empty
// buffer.
template <typename Buffer>
Result<Buffer> readWhole(const fs::path& file, std::uint64_t limit)
{
    auto opened = open_regular_file(file);
    if (!opened)
        return fail(opened.error());
    const int fd = *opened;
    FileDescriptor guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(os_error_text(errno));
    if ((std::uint64_t) info.st_size > limit)
        return fail("file too large");
    Buffer buffer = makeBuffer<Buffer>((std::size_t) info.st_size);
    std::size_t filled = 0;
    while (true) {
        if (filled == buffer.size()) {
            // The file may have grown since fstat: one probe byte tells.
            std::uint8_t probe;
            ssize_t n = ::read(fd, &probe, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(os_error_text(errno));
            if (n == 0)
                break;
            return fail("file changed while it was read");
        }
        ssize_t n = ::read(fd, reinterpret_cast<std::uint8_t*>(buffer.data()) + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        if (n == 0)
            return fail("file changed while it was read");
        filled += (std::size_t) n;
    }
    return buffer;
}

} // namespace

std::string os_error_text(int error)
{
    char buffer[256];
    // This form of strerror_r returns the text, which need not be in buffer, so the pointer has to
    // be used. Error 2 reads "No such file or directory (os error 2)".
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::string error_code_text(const std::error_code& error) { return os_error_text(error.value()); }

std::string atomic_write_message(const AtomicWriteError& failed, std::string_view writeFailure, std::string_view commitFailure)
{
    const bool committing = failed.step == AtomicWriteStep::Rename || failed.step == AtomicWriteStep::SyncFolder;
    return std::string(committing ? commitFailure : writeFailure) + ": " + failed.error;
}

// On success the caller owns the descriptor and has to close it.
Result<int> open_regular_file(const fs::path& file)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would block before its type could be
    // checked.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(os_error_text(errno));
    FileDescriptor guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");
    // Reads of a regular file ignore the flag; cleared for whoever reads next.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(os_error_text(errno));
    guard.release();
    return fd;
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return (std::uint64_t) info.st_size;
}

// The temporary file must be on the target's file system, because rename cannot cross to another.
// Up to the rename a failure leaves the old target untouched; a SyncFolder error means the new
// content is in place but may not survive a crash.
std::optional<AtomicWriteError> write_file_atomically(const fs::path& target, const fs::path& temp,
                                                      std::span<const std::uint8_t> bytes)
{
    step(AtomicWriteStep::CreateTemp, false);
    // O_EXCL refuses an existing temporary file, and this failure returns without unlinking
    // because that file belongs to someone else.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return AtomicWriteError{AtomicWriteStep::CreateTemp, os_error_text(errno)};
    FileDescriptor file(fd);
    // Takes the error as a value, so errno is read before close and unlink can overwrite it.
    auto abandon = [&](AtomicWriteStep failed, int error) {
        file.closeNow();
        ::unlink(temp.c_str());
        return AtomicWriteError{failed, os_error_text(error)};
    };
    step(AtomicWriteStep::CreateTemp, true);

    step(AtomicWriteStep::Write, false);
    int error = 0;
    // Split so that the hook can run with the file half written: 5 bytes go as 2 and 3, a single
    // byte as 0 and 1.
    const std::size_t half = bytes.size() / 2;
    if (!writeAll(fd, bytes.data(), half, error))
        return abandon(AtomicWriteStep::Write, error);
    step(AtomicWriteStep::Write, true); // half of the content is on its way
    if (!writeAll(fd, bytes.data() + half, bytes.size() - half, error))
        return abandon(AtomicWriteStep::Write, error);

    step(AtomicWriteStep::Sync, false);
    // Has to precede the rename, or a crash could leave the target's name on incomplete content.
    if (::fsync(fd) != 0)
        return abandon(AtomicWriteStep::Sync, errno);
    if (file.closeNow() != 0)
        return abandon(AtomicWriteStep::Sync, errno);
    step(AtomicWriteStep::Sync, true);

    step(AtomicWriteStep::Rename, false);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return abandon(AtomicWriteStep::Rename, errno);
    step(AtomicWriteStep::Rename, true);

    step(AtomicWriteStep::SyncFolder, false);
    if (auto failed = sync_folder(folderOf(target)))
        return AtomicWriteError{AtomicWriteStep::SyncFolder, *failed};
    step(AtomicWriteStep::SyncFolder, true);
    return std::nullopt;
}

// Syncing a folder makes changes to its entries durable, such as a rename or a removal.
std::optional<std::string> sync_folder(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return os_error_text(errno);
    FileDescriptor guard(fd);
    if (::fsync(fd) != 0)
        return os_error_text(errno);
    return std::nullopt;
}

// Best effort: a listing error ends the sweep and a file that cannot be removed is left, both
// without a report.
void sweep_temp_files(const fs::path& folder, const std::function<bool(const std::string&)>& isTemp)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    bool removed = false;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isTemp(name))
            continue;
        std::error_code typeError;
        // is_regular_file follows links, so the second test is what spares a link to a regular
        // file.
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            removed = true;
    }
    if (removed)
        sync_folder(folder);
}

Result<AudioBytes> read_whole_file(const fs::path& file, std::uint64_t limit)
{
    return readWhole<AudioBytes>(file, limit);
}

Result<std::string> read_text_file(const fs::path& file, std::uint64_t limit)
{
    return readWhole<std::string>(file, limit);
}

namespace test_hooks {
void set_atomic_write_hook(AtomicWriteHook hook) { gHook.store(hook); }
} // namespace test_hooks

} // namespace tessarine::storage
