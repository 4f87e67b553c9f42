/*
 * Builds real folder trees and small WAV files, runs scan_my_samples_root and inspect_my_sample on
 * them, and checks the returned records, error texts and stderr log lines. Scans that depend on
 * permission bits go through a helper thread without effective capabilities, and those tests close
 * folders before the scan and reopen them after it. The test that exhausts file descriptors does
 * its scan in a forked child, because it replaces stderr and lowers a process-wide limit. Waveform
 * tests use sample values whose expected points can be worked out by hand.
 */
#include "StorageTestSupport.h"

#include "MySamples.h"
#include "StorageCommands.h"

#include "UnicodeText.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace tessarine::storage;
using namespace tessarine::storage::testing;

namespace {

// Keeps the order of the scan, so comparing the result checks sorting as well as content.
std::vector<std::string> namesOf(const std::vector<MySamplesFolder>& folders)
{
    std::vector<std::string> out;
    for (const auto& f : folders)
        out.push_back(f.name);
    return out;
}

// Scans on a thread without the capabilities that let root pass permission
// bits (capabilities are per thread on Linux), so a folder of mode 000 cannot
// be listed whoever runs the test.
Result<std::vector<MySamplesFolder>> scanWithoutOverridingPermissions(const fs::path& root)
{
    // Stays empty if an ASSERT inside the lambda fails, since that returns from the lambda only.
    // The check after the join turns this into an error instead of reading an empty optional.
    std::optional<Result<std::vector<MySamplesFolder>>> scanned;
    std::thread([&] {
        // A pid of 0 means the calling thread. Version 3 capability sets are 64 bits wide and
        // travel as two 32-bit halves, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct capabilities[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, capabilities), 0);
        // Permission checks consult the effective set, so clearing that one is enough. The
        // permitted and inheritable sets go back as capget read them.
        capabilities[0].effective = capabilities[1].effective = 0;
        ASSERT_EQ(::syscall(SYS_capset, &header, capabilities), 0);
        // The scan has to run on this thread, because the thread that called the helper keeps its
        // capabilities.
        scanned = scan_my_samples_root(root.string());
    }).join();
    if (!scanned)
        return fail("the scan did not run");
    return std::move(*scanned);
}

} // namespace

// Order ignores case: "beta" comes before "Drums", although a plain byte comparison would put the
// capital D first. A folder is listed only for WAV files directly inside it, so "Empty" is missing
// while "Empty / Deep" is there.
TEST(MySamplesScanTest, ListsFoldersWithWavFilesSortedByLowerCasedName)
{
    const fs::path root = freshFolder();
    // A WAV directly in the root gives no entry, since entries stand for folders below it.
    writeFile(root / "top.wav", "");
    writeFile(root / "Drums" / "b.wav", "");
    writeFile(root / "Drums" / "a.WAV", "");
    writeFile(root / "Drums" / "notes.txt", "");
    writeFile(root / "Drums" / "Kicks" / "k.Wav", "");
    writeFile(root / "beta" / "x.wav", "");
    writeFile(root / "Alpha" / "y.wav", "");
    writeFile(root / "Empty" / "Deep" / "z.wav", "");
    // None of these counts as a WAV: the extension must be exactly wav in any letter case, and
    // ".wav" is a bare name without an extension. The folder Ignored therefore never shows up.
    for (const char* ignored : {"x.wave", "x.wav.bak", ".wav"})
        writeFile(root / "Ignored" / ignored, "");
    auto folders = expectOk(scan_my_samples_root(root.string()));
    EXPECT_EQ(namesOf(folders), (std::vector<std::string>{"Alpha", "beta", "Drums", "Drums / Kicks", "Empty / Deep"}));
    const auto& drums = folders[2];
    EXPECT_EQ(drums.relativePath, "Drums");
    // Files are sorted within their folder too and carry full paths with the spelling found on
    // disk.
    EXPECT_EQ(drums.files, (std::vector<std::string>{(root / "Drums" / "a.WAV").string(), (root / "Drums" / "b.wav").string()}));
    EXPECT_EQ(folders[3].relativePath, "Drums/Kicks");
    // Comparing the dumped text fixes the key order, which a comparison of parsed values could
    // miss. The display name joins levels with " / ", the relative path with a plain slash.
    EXPECT_EQ(to_wire(folders[3]).dump(),
              R"({"name":"Drums / Kicks","relative_path":"Drums/Kicks","files":[")" + (root / "Drums" / "Kicks" / "k.Wav").string() + "\"]}");
}

// The leading "a" and "b" decide between the first two names. Lower-cased, the last two both begin
// with é, so c before t puts Éclat ahead of été.
TEST(MySamplesScanTest, EqualLowerCasedNamesKeepWalkOrderAndUnicodeLowerCasing)
{
    const fs::path root = freshFolder();
    writeFile(root / "a" / "Kicks" / "1.wav", "");
    writeFile(root / "b" / "kicks" / "1.wav", "");
    writeFile(root / "\u00c9clat" / "1.wav", "");
    writeFile(root / "\u00e9t\u00e9" / "1.wav", "");
    auto folders = expectOk(scan_my_samples_root(root.string()));
    // Lower-cased É sorts with é (after ASCII letters).
    EXPECT_EQ(namesOf(folders), (std::vector<std::string>{"a / Kicks", "b / kicks", "\u00c9clat", "\u00e9t\u00e9"}));
}

TEST(MySamplesScanTest, LinkedFoldersListAtTheirOwnPathsAndOnlyCyclesAreCut)
{
    const fs::path root = freshFolder();
    // The suffix keeps this folder apart from the root, so links to it really leave the scanned
    // tree.
    const fs::path outside = freshFolder(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-outside");
    writeFile(root / "Drums" / "Kicks" / "k.wav", "");
    writeFile(outside / "Kits" / "o.wav", "");
    fs::create_directories(root / "Sets");
    // A relative target is resolved from the folder that holds the link, so this one leads from
    // Sets up to the root and down to Drums/Kicks.
    fs::create_directory_symlink("../Drums/Kicks", root / "Sets" / "Favourites"); // into the tree: its own folder
    fs::create_directory_symlink(root / "Drums" / "Kicks", root / "Again");         // the same folder once more
    fs::create_directory_symlink(root, root / "Drums" / "Kicks" / "Up");            // back up the chain: a cycle
    fs::create_directory_symlink(".", root / "Drums" / "Self");                     // onto itself: a cycle
    fs::create_directory_symlink(outside, root / "Elsewhere");                      // outside the root
    fs::create_directory_symlink(outside, root / "Drums" / "Kicks" / "Pads");       // ... reached twice more
    auto folders = expectOk(scan_my_samples_root(root.string()));
    // Kicks is reached by three paths and Kits by four, which makes seven entries. A folder is cut
    // only when it already lies on the chain leading to it: Up returns to the root and Self to
    // Drums, so neither adds anything. Having been listed elsewhere is no reason to drop a folder.
    ASSERT_EQ(namesOf(folders), (std::vector<std::string>{"Again", "Again / Pads / Kits", "Drums / Kicks",
                                                          "Drums / Kicks / Pads / Kits", "Elsewhere / Kits",
                                                          "Sets / Favourites", "Sets / Favourites / Pads / Kits"}));
    const auto& favourites = folders[5];
    EXPECT_EQ(favourites.relativePath, "Sets/Favourites");
    // Files are named through the link, not by the resolved target, so the same k.wav has a
    // different path in each listing.
    EXPECT_EQ(favourites.files, std::vector<std::string>{(root / "Sets" / "Favourites" / "k.wav").string()});
    EXPECT_EQ(folders[2].files, std::vector<std::string>{(root / "Drums" / "Kicks" / "k.wav").string()});
}

TEST(MySamplesScanTest, AWebOfLinksEndsEightLinksDeep)
{
    // Each level links twice to the next: 2^40 paths through 41 folders.
    const fs::path root = freshFolder();
    const fs::path web = freshFolder(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-web");
    // Folders d0 to d40 each hold one WAV, so each path the walk takes through the web adds
    // exactly one listing. Without a bound on links the scan would not finish in any useful time.
    constexpr int kLevels = 40;
    for (int level = 0; level <= kLevels; ++level)
        writeFile(web / ("d" + std::to_string(level)) / "s.wav", "");
    for (int level = 0; level < kLevels; ++level)
        for (const char* link : {"a", "b"})
            fs::create_directory_symlink(web / ("d" + std::to_string(level + 1)), web / ("d" + std::to_string(level)) / link);
    // This link is the first of the eight, so only seven more may follow below it.
    fs::create_directory_symlink(web / "d0", root / "Web");
    writeFile(root / "Real" / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8" / "9" / "x.wav", "");
    // Paths of one to eight links: 2^0 + ... + 2^7 listings; real folders go any depth.
    const auto folders = expectOk(scan_my_samples_root(root.string()));
    const auto names = namesOf(folders);
    // The web gives 1 + 2 + 4 + ... + 128 = 255 listings, and the folder under Real adds one, for
    // 256.
    EXPECT_EQ(names.size(), (std::size_t) (1 << 8) - 1 + 1);
    // Ten real levels pass because only links are counted, not depth.
    EXPECT_EQ(names.front(), "Real / 1 / 2 / 3 / 4 / 5 / 6 / 7 / 8 / 9");
    // Web plus seven times "a" makes eight links, the deepest listing allowed. One more "a" would
    // be the ninth and must be absent.
    const std::string sevenLinksIn = "Web / a / a / a / a / a / a / a";
    EXPECT_NE(std::find(names.begin(), names.end(), sevenLinksIn), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), sevenLinksIn + " / a"), names.end());
}

TEST(MySamplesScanTest, ASampleDriveOfAnySizeIsListedWhole)
{
    // More folders and WAV files than any fixed bound of a smaller walk: 20,001 folders of 10 files.
    const fs::path root = freshFolder();
    constexpr int kFolders = 20001, kFilesEach = 10;
    for (int f = 0; f < kFolders; ++f) {
        // Integer division puts 100 kits in a pack: kit 199 goes to Pack 1 and kit 20000 is alone
        // in Pack 200. The packs hold no WAV files themselves, so they add nothing to the expected
        // folder count.
        const fs::path folder = root / ("Pack " + std::to_string(f / 100)) / ("Kit " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesEach; ++i) {
            // Empty files are enough, because the scan goes by name and file type and does not
            // need valid audio.
            const int fd = ::open((folder / ("hit" + std::to_string(i) + ".wav")).c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    auto scanned = scan_my_samples_root(root.string());
    // Asserted before the result is dereferenced below; a failed scan holds an error and no list.
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    std::size_t files = 0;
    for (const auto& folder : *scanned)
        files += folder.files.size();
    EXPECT_EQ(scanned->size(), (std::size_t) kFolders);
    EXPECT_EQ(files, (std::size_t) kFolders * kFilesEach);
    fs::remove_all(root);
}

TEST(MySamplesScanTest, OnlyRegularFilesAreListed)
{
    const fs::path root = freshFolder();
    writeFile(root / "Drums" / "real.wav", "");
    // Of the five names only two survive. The type is judged after following links, so a link to
    // the FIFO is refused like the FIFO itself, while a link to a regular file counts. The
    // dangling link has no target to judge and must not fail the scan.
    ASSERT_EQ(::mkfifo((root / "Drums" / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink(root / "Drums" / "pipe.wav", root / "Drums" / "link-to-pipe.wav");
    fs::create_symlink(root / "Drums" / "real.wav", root / "Drums" / "link-to-real.wav");
    fs::create_symlink(root / "Drums" / "missing", root / "Drums" / "dangling.wav");
    auto folders = expectOk(scan_my_samples_root(root.string()));
    ASSERT_EQ(folders.size(), 1u);
    // The link is listed under its own path and sorts before its target, as "l" comes before "r".
    EXPECT_EQ(folders[0].files, (std::vector<std::string>{(root / "Drums" / "link-to-real.wav").string(),
                                                          (root / "Drums" / "real.wav").string()}));
}

TEST(MySamplesScanTest, AnUnreadableFolderBelowTheRootIsSkippedAndNamed)
{
    // A drive root: lost+found and the like are readable by the system only.
    const fs::path root = freshFolder();
    writeFile(root / "Drums" / "k.wav", "");
    writeFile(root / "lost+found" / "hidden.wav", "");
    writeFile(root / "Packs" / "Open" / "o.wav", "");
    writeFile(root / "Packs" / "Locked" / "l.wav", "");
    writeFile(root / "Zed" / "z.wav", "");
    // One locked folder lies directly below the root and one a level deeper. Their files are
    // written first, since mode 000 would keep an ordinary user from creating them.
    const fs::path closed[] = {root / "lost+found", root / "Packs" / "Locked"};
    for (const auto& folder : closed)
        fs::permissions(folder, fs::perms::none);

    ::testing::internal::CaptureStderr();
    // The capture redirects the descriptor of the whole process, so it also catches what the
    // helper thread logs.
    auto scanned = scanWithoutOverridingPermissions(root);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    // "Packs / Open" shows that the walk goes on beside a locked sibling, and "Zed" that it goes
    // on after the locked folders' parents.
    EXPECT_EQ(namesOf(*scanned), (std::vector<std::string>{"Drums", "Packs / Open", "Zed"}));
    for (const auto& folder : closed)
        EXPECT_NE(log.find("skipped sample folder " + folder.string() + ": "), std::string::npos) << log;

    // The root itself unreadable is still the scan's failure.
    fs::permissions(root, fs::perms::none);
    EXPECT_EQ(errorOf(scanWithoutOverridingPermissions(root)),
              "Could not read sample folder " + root.string() + ": Permission denied (os error 13)");
    // The root is reopened first: without search permission on it, an ordinary user could not
    // reach the folders below to change their modes.
    fs::permissions(root, fs::perms::owner_all);
    for (const auto& folder : closed)
        fs::permissions(folder, fs::perms::owner_all);
}

TEST(MySamplesScanTest, LinksThatCannotBeFollowedBelowTheRoot)
{
    // A dangling link is passed over quietly, a link into a folder only the
    // system may read is logged and skipped, and a link loop fails the scan
    // naming the link: dropping it silently would hide a part of the drive.
    struct Case {
        const char* what;
        // The link points at itself. When this is set, intoLocked is not looked at.
        bool loop;
        // The target exists but lies below a folder of mode 000; otherwise the target is a path
        // that is never created.
        bool intoLocked;
        // Whether the scan as a whole succeeds.
        bool scanned;
        // Read only for cases where the scan succeeds.
        bool loggedAsSkipped;
    };
    const Case cases[] = {
        {"dangling", false, false, true, false},
        {"into a locked folder", false, true, true, true},
        {"a loop", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = freshFolder();
        writeFile(root / "Drums" / "k.wav", "");
        writeFile(root / "Locked" / "Inner" / "i.wav", "");
        const fs::path link = root / "Drums" / "Linked";
        if (c.loop) {
            // Resolving a link that names its own path ends in ELOOP, which is error 40 on Linux.
            fs::create_directory_symlink(link, link);
        } else {
            fs::create_directory_symlink(c.intoLocked ? root / "Locked" / "Inner" : root / "Gone", link);
        }
        // Locked is closed in all cases, not just the one whose link leads into it, so the tree
        // differs only in the link.
        fs::permissions(root / "Locked", fs::perms::none);

        ::testing::internal::CaptureStderr();
        auto scanned = scanWithoutOverridingPermissions(root);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Reopened before the checks, so the tree can be removed at the end whatever they find.
        fs::permissions(root / "Locked", fs::perms::owner_all);
        // Locked itself is logged as a skipped "folder", while a link that cannot be followed is a
        // skipped "folder entry". Searching for the longer wording and the link's path keeps the
        // two apart.
        const std::string entryLine = "[MY SAMPLES] skipped sample folder entry " + link.string() + ": ";
        if (!c.scanned) {
            EXPECT_EQ(errorOf(scanned),
                      "Could not read sample folder " + link.string() + ": Too many levels of symbolic links (os error 40)");
        } else if (!scanned.ok()) {
            // Records the failure without leaving the test, so the tree is still removed and the
            // remaining cases run.
            ADD_FAILURE() << scanned.error();
        } else {
            // Drums stays listed for its own k.wav; the link adds no entry and does not cost the
            // folder its files.
            EXPECT_EQ(namesOf(*scanned), std::vector<std::string>{"Drums"});
            if (c.loggedAsSkipped)
                EXPECT_NE(log.find(entryLine + "Permission denied (os error 13)\n"), std::string::npos) << log;
            else
                EXPECT_EQ(log.find(entryLine), std::string::npos) << log;
        }
        fs::remove_all(root);
    }
}

TEST(MySamplesScanTest, ASkippedFolderIsLoggedOnOneLine)
{
    const fs::path root = freshFolder();
    // The slash inside this text splits it into two levels: an outer folder whose name holds the
    // newline, and an inner one called "forged: x". The inner one is locked, so the logged path
    // contains both names.
    const fs::path locked = root / "Locked\n[MY SAMPLES] skipped sample folder /forged: x";
    writeFile(locked / "l.wav", "");
    writeFile(root / "Open" / "o.wav", "");
    fs::permissions(locked, fs::perms::none);

    ::testing::internal::CaptureStderr();
    auto scanned = scanWithoutOverridingPermissions(root);
    const std::string log = ::testing::internal::GetCapturedStderr();
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    EXPECT_EQ(namesOf(*scanned), std::vector<std::string>{"Open"});
    // The whole log is compared, so a second line would fail the test. The newline appears as the
    // four characters \x0A, and the text behind it stays on the same line.
    EXPECT_EQ(log, "[MY SAMPLES] skipped sample folder " + root.string() +
                       "/Locked\\x0A[MY SAMPLES] skipped sample folder /forged: x: Permission denied (os error 13)\n");
}

TEST(MySamplesScanTest, LoggedNamesKeepNoControlCharacters)
{
    // Control bytes become \x and two hex digits, while U+0085, stored as C2 85, is escaped as one
    // code point. A backslash is doubled, so a name that literally contains \x0A cannot be
    // mistaken for an escaped newline. The invalid byte FF turns into U+FFFD, and ordinary
    // non-ASCII letters pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Kicks / 909", "Kicks / 909"},
        {"a\tb\rc\x1b[2J", "a\\x09b\\x0Dc\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x85 next", "c1\\u0085 next"},
        {"back\\x0A", "back\\\\x0A"},
        {"bad\xff", "bad\xef\xbf\xbd"},
        {"\u00e9t\u00e9", "\u00e9t\u00e9"},
    };
    for (const auto& [raw, logged] : cases)
        EXPECT_EQ(escape_control_characters(raw), logged) << raw;
}

namespace {

// Runs out of file descriptors once the root is listed: a watcher sees the
// root's listing close, lowers the limit, and only then lets the walk on past
// the locked folder, whose log line waits on a full pipe until then.
std::string scanRunningOutOfDescriptorsBelowTheRoot(const fs::path& root)
{
    // This function replaces stderr and lowers a limit without putting either back, so it belongs
    // in a process that ends afterwards.
    int log[2];
    // A capacity of 4096 bytes keeps the pipe quick to fill and small enough for the single
    // 8192-byte read below to empty it.
    if (::pipe(log) != 0 || ::dup2(log[1], STDERR_FILENO) < 0 || ::fcntl(log[0], F_SETPIPE_SZ, 4096) < 0)
        return "no log pipe";
    ::fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
    // Writes until the full pipe refuses another byte. Blocking mode is restored afterwards, so
    // the scan's next log line waits instead of failing.
    while (::write(STDERR_FILENO, "x", 1) == 1) {
    }
    ::fcntl(STDERR_FILENO, F_SETFL, 0);
    const int watch = ::inotify_init1(0);
    // The watch exists before the scan starts, so the closing of the root's listing is queued even
    // if the limiter thread is slow to poll. Directories are opened for reading, which is why the
    // no-write close event is the one that fires.
    if (watch < 0 || ::inotify_add_watch(watch, root.c_str(), IN_CLOSE_NOWRITE) < 0)
        return "no watch";
    // The thread opens nothing itself, so it can still drain the pipe after the limit has dropped.
    std::thread limiter([&] {
        pollfd closed{watch, POLLIN, 0};
        rlimit none{};
        // If no event comes within ten seconds the limit stays as it was, but the pipe is drained
        // all the same, so the scan is not left waiting.
        if (::poll(&closed, 1, 10'000) == 1 && ::getrlimit(RLIMIT_NOFILE, &none) == 0) {
            // Descriptors already open keep working under a soft limit of 0; only new ones fail,
            // with EMFILE, error 24.
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_NOFILE, &none);
        }
        char drained[8192];
        // This read releases the blocked log line. It must come after the limit is lowered, or the
        // walk could finish with descriptors to spare.
        [[maybe_unused]] const ssize_t drainedBytes = ::read(log[0], drained, sizeof drained);
    });
    auto scanned = scanWithoutOverridingPermissions(root);
    // The thread refers to local variables of this function, so it has to end before they do.
    limiter.join();
    return scanned.ok() ? "the scan succeeded with " + std::to_string(scanned->size()) + " folders" : scanned.error();
}

} // namespace

TEST(MySamplesScanTest, RunningOutOfFileDescriptorsBelowTheRootFailsTheScan)
{
    const fs::path root = freshFolder();
    writeFile(root / "A Locked" / "l.wav", "");
    writeFile(root / "B Open" / "o.wav", "");
    fs::permissions(root / "A Locked", fs::perms::none);
    // Lies beside the root, so the answer is not part of the tree being scanned.
    const fs::path answerFile = root.parent_path() / (root.filename().string() + ".answer");
    // Opened before the fork because the child cannot open anything once its limit is 0, while an
    // inherited descriptor still accepts the answer.
    const int answerFd = ::open(answerFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(answerFd, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string answer = scanRunningOutOfDescriptorsBelowTheRoot(root);
        // _exit leaves out exit handlers and the flushing of buffers copied from the parent. A
        // short write gives status 1, so a truncated answer is not taken for a complete one.
        _exit(::write(answerFd, answer.data(), answer.size()) == (ssize_t) answer.size() ? 0 : 1);
    }
    ::close(answerFd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(root / "A Locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Which folder meets the limit depends on when the watcher wakes; either
    // lies below the root, and neither may be passed over.
    const std::string answer = readFile(answerFile);
    const std::string tooMany = ": Too many open files (os error 24)";
    // A scan that skipped the folder would answer "the scan succeeded with ..." and match neither
    // text.
    EXPECT_TRUE(answer == "Could not read sample folder " + (root / "A Locked").string() + tooMany ||
                answer == "Could not read sample folder " + (root / "B Open").string() + tooMany)
        << answer;
}

TEST(MySamplesScanTest, RootErrors)
{
    const fs::path root = freshFolder();
    writeFile(root / "file.wav", "");
    writeFile(root / "Sub" / "nothing.txt", "");
    // No folder below the root holds a WAV, and that is a success with an empty list, not an
    // error.
    EXPECT_TRUE(expectOk(scan_my_samples_root(root.string())).empty());
    EXPECT_EQ(errorOf(scan_my_samples_root((root / "file.wav").string())), "MY SAMPLES root is not a folder");
    EXPECT_TRUE(errorOf(scan_my_samples_root((root / "missing").string())).starts_with("Could not open MY SAMPLES root: "));
}

TEST(MySampleInspectionTest, FactsAndArithmetic)
{
    const fs::path folder = freshFolder();
    const fs::path mono = folder / "mono.wav";
    // 44100 frames at 44100 Hz last 1000 ms, and 16384 / 32768 gives the 0.5 expected at each
    // point.
    writeFile(mono, wavFile(1, 1, 44100, 16, pcm16(std::vector<std::int16_t>(44100, 16384))));
    auto info = expectOk(inspect_my_sample(mono.string(), "Drums", "body"));
    EXPECT_EQ(info.frames, 44100u);
    EXPECT_EQ(info.durationMs, 1000.0);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.name, "mono.wav");
    EXPECT_EQ(info.waveform.size(), 256u);
    EXPECT_EQ(info.waveform[17], 0.5f);

    const fs::path stereo = folder / "stereo.wav";
    // A point is the mean of the channels' absolute values: (1.0 + 0.5) / 2 = 0.75. A signed mean
    // would give 0.25 and a peak 1.0.
    writeFile(stereo, wavFile(3, 2, 48000, 32, float32({1.0f, -0.5f, 1.0f, -0.5f, 1.0f, -0.5f})));
    auto s = expectOk(inspect_my_sample(stereo.string(), "f", "r"));
    EXPECT_EQ(s.frames, 3u);
    EXPECT_EQ(s.waveform[255], 0.75f);

    // 8-bit data is unsigned and centred; 24-bit is divided by 2^23.
    const fs::path eight = folder / "eight.wav";
    // The bytes decode as (0 - 128) / 128 = -1, 0 and (192 - 128) / 128 = 0.5, and the waveform
    // holds their magnitudes. With three frames, point 100 falls on frame 3 * 100 / 256 = 1 and
    // point 255 on frame 2.
    writeFile(eight, wavFile(1, 1, 8000, 8, std::string{(char) 0, (char) 128, (char) 192}));
    auto e = expectOk(inspect_my_sample(eight.string(), "f", "r"));
    EXPECT_EQ(e.waveform[0], 1.0f);
    EXPECT_EQ(e.waveform[100], 0.0f);
    EXPECT_EQ(e.waveform[255], 0.5f);
    const fs::path tf = folder / "24.wav";
    // Little-endian bytes 00 00 C0 are the signed value -4194304; divided by 8388608 that is -0.5,
    // shown as 0.5.
    writeFile(tf, wavFile(1, 1, 8000, 24, std::string{(char) 0, (char) 0, (char) 0xC0}));
    EXPECT_EQ(expectOk(inspect_my_sample(tf.string(), "f", "r")).waveform[0], 0.5f);
}

TEST(MySampleInspectionTest, TenFramesFillTheWaveformAndBrokenFloatsAreSilence)
{
    const fs::path file = freshFolder() / "ten.wav";
    std::vector<float> samples;
    for (int i = 0; i < 10; ++i)
        samples.push_back((float) (i + 1) / 10.0f);
    // JSON has no form for NaN or infinity, so such samples must become 0 before the record is
    // written.
    samples[3] = std::numeric_limits<float>::quiet_NaN();
    samples[4] = std::numeric_limits<float>::infinity();
    writeFile(file, wavFile(3, 1, 1000, 32, float32(samples)));
    auto info = expectOk(inspect_my_sample(file.string(), "f", "r"));
    EXPECT_EQ(info.frames, 10u);
    for (int j = 0; j < 256; ++j) {
        // Short files repeat frames to fill all 256 points: points 0 to 25 show frame 0, point 26
        // is the first of frame 1 (260 / 256), and point 255 shows frame 9.
        const int frame = 10 * j / 256;
        const float expected = frame == 3 || frame == 4 ? 0.0f : samples[frame];
        ASSERT_EQ(info.waveform[j], expected) << j;
    }
    const std::string wire = to_wire(info).dump();
    // Widened to a double, 0.1f would print as 0.10000000149011612.
    EXPECT_NE(wire.find(R"("waveform":[0.1,0.1,)"), std::string::npos) << "floats in their shortest form";
    // Ten frames at 1000 Hz are 10 ms, written with a decimal part because the duration is a
    // floating-point number.
    EXPECT_NE(wire.find(R"("duration_ms":10.0,)"), std::string::npos);
    EXPECT_TRUE(wire.starts_with(R"({"success":true,"artist":"MY SAMPLES","category":"f","region":"r","name":"ten.wav","url":")"));
}

TEST(MySampleInspectionTest, Failures)
{
    const fs::path folder = freshFolder();
    const std::string empty = (folder / "empty.wav").string();
    // The header is valid, so this file opens and fails only because it has no frames.
    writeFile(empty, wavFile(1, 1, 44100, 16, ""));
    EXPECT_EQ(errorOf(inspect_my_sample(empty, "f", "r")), "Local WAV contains no audio");
    const std::string zeroRate = (folder / "zero.wav").string();
    // A rate of 0 would make the duration a division by zero; it is answered like a file without
    // audio.
    writeFile(zeroRate, wavFile(1, 1, 0, 16, pcm16({1, 2})));
    EXPECT_EQ(errorOf(inspect_my_sample(zeroRate, "f", "r")), "Local WAV contains no audio");
    const std::string doubles = (folder / "double.wav").string();
    // 64-bit float data passes the opening stage and is refused at reading, hence the different
    // prefix from the text file below.
    writeFile(doubles, wavFile(3, 1, 44100, 64, std::string(16, '\0')));
    EXPECT_TRUE(errorOf(inspect_my_sample(doubles, "f", "r")).starts_with("Could not read local WAV: "));
    const std::string text = (folder / "text.wav").string();
    writeFile(text, "hello");
    EXPECT_TRUE(errorOf(inspect_my_sample(text, "f", "r")).starts_with("Could not open local WAV: "));
    const std::string cut = (folder / "cut.wav").string();
    // The header still announces eight bytes of samples. A plain PCM header takes 44 bytes, so
    // cutting at 48 leaves two of the four samples.
    writeFile(cut, wavFile(1, 1, 44100, 16, pcm16({1, 2, 3, 4})).substr(0, 48));
    EXPECT_TRUE(errorOf(inspect_my_sample(cut, "f", "r")).starts_with("Could not read local WAV: "));
    EXPECT_TRUE(errorOf(inspect_my_sample((folder / "none.wav").string(), "f", "r")).starts_with("Could not open local WAV: "));
    // A FIFO or a folder named like a WAV is refused at once, never waited on.
    const fs::path fifo = folder / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf(inspect_my_sample(fifo.string(), "f", "r")), "Could not open local WAV: not a regular file");
    fs::create_directory(folder / "dir.wav");
    EXPECT_EQ(errorOf(inspect_my_sample((folder / "dir.wav").string(), "f", "r")), "Could not open local WAV: not a regular file");
    // A NUL inside the argument must not open the file named by its head.
    EXPECT_TRUE(errorOf(inspect_my_sample(cut + std::string("\0x", 2), "f", "r")).find("NUL") != std::string::npos);
    // The explicit length of 2 keeps the NUL in the string. The part before it names a real
    // folder, so a path cut at the NUL would scan successfully and hide the mistake.
    EXPECT_TRUE(errorOf(scan_my_samples_root(folder.string() + std::string("\0x", 2))).find("NUL") != std::string::npos);
}

TEST(MySampleInspectionTest, CommandAnswersTheRecord)
{
    const fs::path file = freshFolder() / "c.wav";
    writeFile(file, wavFile(1, 2, 22050, 16, pcm16({100, -100, 200, -200})));
    // Arguments use camelCase keys and the answer snake_case ones. The empty second argument shows
    // that this command needs no application state.
    auto answer = run_storage_command("inspect_my_sample", {},
                                      nlohmann::json{{"inputPath", file.string()}, {"folder", "F"}, {"region", "R"}});
    // Two layers are checked: the optional is empty for an unknown command, and the result inside
    // it tells whether the command succeeded.
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ((*answer)->at("sample_rate"), 22050);
    EXPECT_EQ((*answer)->at("source_file"), file.string());
    // A number where text is expected comes back as a failed result, not as an exception.
    auto mistyped = run_storage_command("inspect_my_sample", {}, nlohmann::json{{"inputPath", 1}, {"folder", "F"}, {"region", "R"}});
    EXPECT_FALSE((*mistyped).ok());
}
