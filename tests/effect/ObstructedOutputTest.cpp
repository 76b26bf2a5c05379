// Outputs the renderer cannot replace, refused before any press acts, on
// whatever interfaces the system offers; and outputs it can, always written.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FileFlag.h"
#include "ForkedChild.h"
#include "PresetsRendererFixture.h"
#include "ProgramRun.h"
#include "SyscallFilter.h"
#include "ofxhost/HostError.h"

namespace instancetest {
namespace {

// A mount for one scope, or until unmount(); mounted() is false where the
// process may not mount (that takes CAP_SYS_ADMIN).
class ScopedMount {
  public:
    ScopedMount(const std::string& source, std::string target, const char* type, unsigned long flags,
                const std::string& options = "")
        : target_(std::move(target)) {
        mounted_ = mount(source.c_str(), target_.c_str(), type, flags, options.c_str()) == 0;
    }
    ~ScopedMount() { unmount(); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    bool mounted() const { return mounted_; }
    void unmount() {
        if (mounted_) mounted_ = umount2(target_.c_str(), MNT_DETACH) != 0;
    }

  private:
    std::string target_;
    bool mounted_ = false;
};

// Gives the folder and everything in it to the user.
void giveTo(const std::string& folder, uid_t user, gid_t group) {
    lchown(folder.c_str(), user, group);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        lchown(entry.path().c_str(), user, group);
}

// The user nobody and their group, or nullopt where the test cannot run the
// renderer as them (that takes root).
std::optional<std::pair<uid_t, gid_t>> nobodyUser() {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) return std::nullopt;
    return std::make_pair(nobody->pw_uid, nobody->pw_gid);
}

// An id of no user or group here, which fills the reserved-block rows'
// filesystems as a writer that the filesystem reserves nothing for.
constexpr uid_t kFillerId = 54321;

// A small ext4 filesystem, made in a file and mounted through a loop device
// for one scope, with a quarter of its blocks reserved (mkfs.ext4 -m 25) for
// the writers that the mount options name (resuid=, resgid=; root by
// default). reason() says why the machine cannot make it, or is "".
class ReservingFilesystem {
  public:
    ReservingFilesystem(const std::string& image, std::string at, const std::string& options)
        : at_(std::move(at)) {
        const char* mkfs = nullptr;
        for (const char* candidate : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"})
            if (!mkfs && access(candidate, X_OK) == 0) mkfs = candidate;
        if (!mkfs) {
            reason_ = "mkfs.ext4 (e2fsprogs) is not installed";
            return;
        }
        const int fd = open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ftruncate(fd, 4 << 20) == 0;
        if (fd >= 0) close(fd);
        const ProgramRun made = sized ? runProgram({mkfs, "-q", "-F", "-b", "1024", "-m", "25", "-N", "64",
                                                    "-O", "^has_journal", image})
                                      : ProgramRun{1, "cannot make " + image, 0};
        if (made.status != 0) {
            reason_ = "mkfs.ext4 made no filesystem: " + made.err;
            return;
        }
        // A free loop device; one that another process takes meanwhile is tried again.
        for (int tries = 0; tries < 16 && !mounted_ && reason_.empty(); ++tries) {
            const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
            const int number = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
            if (control >= 0) close(control);
            if (number < 0) {
                reason_ = "no loop device can be had here (/dev/loop-control)";
                return;
            }
            const std::string device = "/dev/loop" + std::to_string(number);
            const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
            const int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
            bool attached = loop >= 0 && file >= 0 && ioctl(loop, LOOP_SET_FD, file) == 0;
            if (file >= 0) close(file);
            if (attached) {
                // The device lets go of the file once the filesystem is unmounted.
                loop_info64 info{};
                info.lo_flags = LO_FLAGS_AUTOCLEAR;
                mounted_ = ioctl(loop, LOOP_SET_STATUS64, &info) == 0 &&
                           mount(device.c_str(), at_.c_str(), "ext4", 0, options.c_str()) == 0;
                if (!mounted_) {
                    reason_ = "the process may not mount an ext4 filesystem from " + device + ": " +
                              std::strerror(errno);
                    ioctl(loop, LOOP_CLR_FD, 0);
                }
            }
            if (loop >= 0) close(loop);
        }
        if (!mounted_ && reason_.empty()) reason_ = "no loop device could be attached to " + image;
    }
    ~ReservingFilesystem() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    ReservingFilesystem(const ReservingFilesystem&) = delete;
    ReservingFilesystem& operator=(const ReservingFilesystem&) = delete;

    const std::string& reason() const { return reason_; }

    // Fills the filesystem as a writer it reserves nothing for, until no
    // block is left for such a writer; returns why it could not, or "".
    std::string fill(const std::string& filler) const {
        expectInChild([&filler] {
            if (setgroups(0, nullptr) != 0 || setresgid(kFillerId, kFillerId, kFillerId) != 0 ||
                setresuid(kFillerId, kFillerId, kFillerId) != 0)
                return false;
            const int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            static const char block[1024] = {};
            while (write(fd, block, sizeof block) > 0) {
            }
            const bool full = errno == ENOSPC;
            fsync(fd);
            close(fd);
            return full;
        });
        struct statvfs counts;
        if (statvfs(at_.c_str(), &counts) != 0 || counts.f_bavail != 0 || counts.f_bfree == 0)
            return "the ext4 filesystem did not fill to its reserved blocks only";
        return "";
    }

  private:
    std::string at_;
    std::string reason_;
    bool mounted_ = false;
};

// The system's interfaces that the output check asks, which a condition
// takes away.
enum Interface : unsigned {
    kStatx = 1u << 0,            // statx
    kFileFlags = 1u << 1,        // ioctl FS_IOC_GETFLAGS
    kHandles = 1u << 2,          // name_to_handle_at
    kPathDescriptors = 1u << 3,  // open with O_PATH
    kUnnamedFiles = 1u << 4,     // open with O_TMPFILE
    kCounts = 1u << 5,           // statfs and fstatfs, which statvfs makes
    kCredentials = 1u << 6,      // capget, setfsuid and setfsgid
    kAccess2 = 1u << 7,          // faccessat2, which glibc makes for faccessat with AT_EACCESS
    kAccess = 1u << 8,           // faccessat and access
    kProcFacts = 1u << 9,        // /proc/self's status, mountinfo, uid_map, gid_map and fdinfo
    kEveryInterface = (1u << 10) - 1,
};

// The calls of the interfaces, refused with the errno.
std::vector<RefusedCall> refusedCalls(unsigned interfaces, int error) {
    std::vector<RefusedCall> calls;
    auto refuse = [&](unsigned interface, long number) {
        if (interfaces & interface) calls.push_back(RefusedCall::always(number, error));
    };
    auto refuseOpens = [&](unsigned interface, uint32_t flag) {
        if (!(interfaces & interface)) return;
        calls.push_back(RefusedCall::when(SYS_openat, error, 2, flag, flag));
#ifdef SYS_open
        calls.push_back(RefusedCall::when(SYS_open, error, 1, flag, flag));
#endif
    };
    refuse(kStatx, SYS_statx);
    if (interfaces & kFileFlags)
        calls.push_back(
            RefusedCall::when(SYS_ioctl, error, 1, 0xffffffffu, static_cast<uint32_t>(FS_IOC_GETFLAGS)));
    refuse(kHandles, SYS_name_to_handle_at);
    refuseOpens(kPathDescriptors, O_PATH);
    refuseOpens(kUnnamedFiles, O_TMPFILE);
    refuse(kCounts, SYS_statfs);
    refuse(kCounts, SYS_fstatfs);
    refuse(kCredentials, SYS_capget);
    refuse(kCredentials, SYS_setfsuid);
    refuse(kCredentials, SYS_setfsgid);
    refuse(kAccess2, SYS_faccessat2);
    refuse(kAccess, SYS_faccessat);
#ifdef SYS_access
    refuse(kAccess, SYS_access);
#endif
    return calls;
}

// A system that lacks or refuses some of the interfaces, as the renderer
// meets it: each call refused with the errno that such a system returns.
struct Condition {
    const char* name;
    std::vector<std::pair<unsigned, int>> refusals;  // interfaces and their errno
    bool procWithoutFacts = false;

    // The interfaces that tell the check nothing. glibc answers a statx that
    // the kernel lacks (ENOSYS) from fstatat, without attributes or mounts.
    unsigned gone() const {
        unsigned interfaces = procWithoutFacts ? unsigned{kProcFacts} : 0u;
        for (const auto& refusal : refusals) interfaces |= refusal.first;
        return interfaces;
    }
    std::vector<RefusedCall> calls() const {
        std::vector<RefusedCall> all;
        for (const auto& refusal : refusals) {
            const auto some = refusedCalls(refusal.first, refusal.second);
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }
};

const std::vector<Condition>& conditions() {
    static const std::vector<Condition> all = {
        // Kernels before 4.11 (glibc answers from fstatat), and container
        // profiles older than the call.
        {"StatxMissing", {{kStatx, ENOSYS}}},
        {"StatxRefused", {{kStatx, EPERM}}},
        // A filesystem without attributes, and statx refused.
        {"NoAttributes", {{kStatx, EPERM}, {kFileFlags, ENOTTY}}},
        // Mount ids from /proc/self/fdinfo only, and from nothing.
        {"MountIdsFromHandles", {{kStatx, ENOSYS}}, true},
        {"MountIdsFromProc", {{kStatx, ENOSYS}, {kHandles, EOPNOTSUPP}}},
        {"NoMountIds", {{kStatx, ENOSYS}, {kHandles, ENOSYS}, {kPathDescriptors, EPERM}}},
        // NFS and many FUSE filesystems make no unnamed file; kernels before
        // 3.11 open the folder instead; container profiles older than
        // faccessat2 refuse it.
        {"NoUnnamedFiles", {{kUnnamedFiles, EOPNOTSUPP}}},
        {"KernelWithoutUnnamedFiles", {{kUnnamedFiles, EISDIR}}},
        {"UnnamedFilesAndFaccessat2Refused", {{kUnnamedFiles, EPERM}, {kAccess2, EPERM}}},
        {"NoCounts", {{kCounts, ENOSYS}}},
        {"NoUnnamedFilesNorCounts", {{kUnnamedFiles, EOPNOTSUPP}, {kCounts, EPERM}}},
        {"NoUnnamedFilesNorAccess", {{kUnnamedFiles, EOPNOTSUPP}, {kAccess | kAccess2, ENOSYS}}},
        {"CredentialsRefused", {{kCredentials, EPERM}}},
        {"NoProcFacts", {}, true},
        {"NoCredentials", {{kCredentials, ENOSYS}}, true},
        {"NothingAnswersENOSYS", {{kEveryInterface & ~kProcFacts, ENOSYS}}, true},
        {"NothingAnswersEPERM", {{kEveryInterface & ~kProcFacts, EPERM}}, true},
    };
    return all;
}

// What keeps the write from putting a new file in place of an output, or
// from taking its temporary file out of the folder again, or from writing
// it there.
enum class Obstacle {
    ImmutableFile,
    AppendOnlyFolder,
    ImmutableFrame,  // the last of three numbered frames
    AnotherUsersFileInAStickyFolder,
    FileMountedOn,
    FolderWithoutAFreeInode,
    FolderWithoutAFreeBlock,
    ImmutableFolder,
    ReadOnlyFolder,
    FolderTheUserMayNotWrite,  // root's, with the renderer run as nobody
    // An ext4 filesystem whose free blocks are all reserved: for root, with
    // the renderer run as nobody; for nobody (resuid), with the renderer run
    // as root without CAP_SYS_RESOURCE.
    ReservedBlocksOnlyForRoot,
    ReservedBlocksOnlyForNobody,
};

// The renderer's runs on outputs made in the output folder: a row's old
// files, behind an obstacle or not. Its attributes and mounts are taken away
// before the folders are removed.
class OutputRowTest : public PresetsRendererTest {
  protected:
    const std::string previous = "the previous picture";

    // Runs the renderer as nobody, their HOME and the input theirs; returns
    // why it cannot, or "".
    std::string runAsNobody() {
        const auto nobody = nobodyUser();
        if (!nobody) return "the test cannot run the renderer as user nobody";
        ProgramSetup as = ProgramSetup::as(nobody->first, nobody->second);
        if (runProgram({OFXHOST_RENDER_TOOL, "list", VA_BUNDLE_PATH}, as).status != 0)
            return "user nobody cannot run the renderer from this build";
        giveTo(home.path(), nobody->first, nobody->second);
        giveTo(inputs.path(), nobody->first, nobody->second);
        chmod(outputs.path().c_str(), 0755);
        setup = as;
        return "";
    }

    // An ext4 filesystem of reserved blocks mounted on the output folder
    // "reserve", the old file in it, filled as another writer until only the
    // reserved blocks are free; returns why the machine cannot make it, or "".
    std::string makeReservingFilesystem(const std::string& options) {
        chmod(outputs.path().c_str(), 0755);  // for the writer that fills it
        const std::string at = outputs.file("reserve");
        mkdir(at.c_str(), 0755);
        reserve.emplace(scratch.file("ext4.img"), at, options);
        if (!reserve->reason().empty()) return reserve->reason();
        chmod(at.c_str(), 0777);
        oldFile(at + "/o.png", ENOSPC);
        const std::string filler = at + "/filler";
        const std::string unfilled = reserve->fill(filler);
        lift = [filler] { std::filesystem::remove(filler); };
        return unfilled;
    }

    // The row's one output, the old file at the path; the write refuses it
    // with the errno's reason.
    void oldFile(const std::string& path, int error) {
        refused = path;
        writeFile(path, previous);
        output = {"--output", path};
        written = {path};
        reason = std::strerror(error);
    }

    // An attribute on the path, taken away by lift(); returns why the
    // machine cannot set it, or "".
    std::string flagged(const std::string& path, int attribute) {
        flag.emplace(path, attribute);
        lift = [this] { flag->clear(); };
        if (flag->held()) return "";
        return "the filesystem of " + outputs.path() +
               " keeps no immutable or append-only attribute, or the process may not set one (that takes "
               "CAP_LINUX_IMMUTABLE)";
    }

    // A tmpfs with the options on a new folder; returns why the machine
    // cannot mount it, or "".
    std::string tmpfsAt(const std::string& folder, const std::string& options) {
        mkdir(folder.c_str(), 0755);
        mounted.emplace("tmpfs", folder, "tmpfs", 0, options);
        return mounted->mounted() ? "" : "the process may not mount a tmpfs (that takes CAP_SYS_ADMIN)";
    }

    // The render of Source with the edits to the row's output: in this
    // process, or as a child where the row or a condition needs one, under
    // the condition's filter.
    Run run(const std::vector<std::string>& edits, const Condition* condition = nullptr) {
        if (!setup && !condition) return render(edits, output);
        std::vector<std::string> words = {OFXHOST_RENDER_TOOL, "render",  VA_BUNDLE_PATH,    "--host",
                                          "DaVinciResolve",    "--input", "Source=" + inPath};
        words.insert(words.end(), output.begin(), output.end());
        words.insert(words.end(), edits.begin(), edits.end());
        ProgramSetup child = setup ? *setup : ProgramSetup{};
        std::optional<SyscallFilter> filter;
        if (condition) {
            filter.emplace(condition->calls());
            child.filter = filter->program();
            if (condition->procWithoutFacts) child.procWithoutFacts = emptyFolder.path().c_str();
        }
        const ProgramRun r = runProgram(words, child);
        return Run{r.status, "", r.err};
    }

    // Puts back what a run changed: the preset "keep" and the old files.
    void restore() {
        if (!PresetManager::fileExists(presets + "keep.xml")) {
            writeFile(presets + "keep.xml", keptPreset);
            if (setup && setup->user) lchown((presets + "keep.xml").c_str(), *setup->user, setup->group);
        }
        for (const std::string& file : written)
            if (readFile(file) != previous && file != refused) writeFile(file, previous);
    }

    // The names under a folder.
    static std::vector<std::string> namesUnder(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& file : filesUnder(folder)) names.push_back(file.first);
        return names;
    }

    std::vector<std::string> output;    // the output options
    std::string refused;                // the file the message names
    std::string reason;                 // the system's reason the write gives
    std::vector<std::string> written;   // every file the run writes
    std::function<void()> lift;         // takes the obstacle away
    std::optional<ProgramSetup> setup;  // the child a row runs the renderer as
    std::string keptPreset;             // the bytes of the preset "keep"
    TempFolder scratch;
    TempFolder emptyFolder;
    std::optional<FileFlag> flag;
    std::optional<ScopedMount> mounted;
    std::optional<ReservingFilesystem> reserve;
};

class ObstructedOutputTest : public OutputRowTest, public ::testing::WithParamInterface<Obstacle> {
  protected:
    // Makes the obstacle and the old files; returns why this machine cannot
    // make it, or "".
    std::string makeObstacle() {
        switch (GetParam()) {
            case Obstacle::ImmutableFile:
                oldFile(outputs.file("o.png"), EPERM);
                return flagged(refused, FS_IMMUTABLE_FL);
            case Obstacle::AppendOnlyFolder:
                oldFile(outputs.file("kept/o.png"), EPERM);
                return flagged(outputs.file("kept"), FS_APPEND_FL);
            case Obstacle::ImmutableFrame:
                oldFile(outputs.file("o_2.png"), EPERM);
                output = {"--output", outputs.file("o_#.png"), "--frames", "0-2"};
                written = {outputs.file("o_0.png"), outputs.file("o_1.png"), refused};
                for (const std::string& file : written) writeFile(file, previous);
                return flagged(refused, FS_IMMUTABLE_FL);
            case Obstacle::AnotherUsersFileInAStickyFolder: {
                // The renderer runs as nobody; the folder and the file are root's.
                const std::string other = runAsNobody();
                if (!other.empty()) return other;
                const std::string shared = outputs.file("shared");
                mkdir(shared.c_str(), 0777);
                chmod(shared.c_str(), 01777);
                oldFile(shared + "/o.png", EPERM);
                // The user's own file in the same folder is replaced.
                lift = [this] { lchown(refused.c_str(), *setup->user, setup->group); };
                return "";
            }
            case Obstacle::FileMountedOn:
                oldFile(outputs.file("o.png"), EBUSY);
                writeFile(outputs.file("cover.png"), "the file mounted on it");
                mounted.emplace(outputs.file("cover.png"), refused, nullptr, MS_BIND);
                if (!mounted->mounted()) return "the process may not mount (that takes CAP_SYS_ADMIN)";
                lift = [this] { mounted->unmount(); };
                return "";
            case Obstacle::FolderWithoutAFreeInode: {
                // The folder, the old file and one more take the tmpfs's inodes.
                const std::string full = outputs.file("full");
                if (const std::string no = tmpfsAt(full, "size=1m,mode=0755,nr_inodes=3"); !no.empty())
                    return no;
                oldFile(full + "/o.png", ENOSPC);
                writeFile(full + "/filler", "");
                if (!std::filesystem::exists(full + "/filler"))
                    return "a tmpfs of 3 inodes holds no 2 files here";
                lift = [full] { std::filesystem::remove(full + "/filler"); };
                return "";
            }
            case Obstacle::FolderWithoutAFreeBlock: {
                // A tmpfs of 16 pages, the old file in it, the rest filled.
                const std::string full = outputs.file("full");
                if (const std::string no = tmpfsAt(full, "size=64k,mode=0755"); !no.empty()) return no;
                oldFile(full + "/o.png", ENOSPC);
                writeFile(full + "/filler", std::string(64 << 10, 'x'));
                struct statvfs counts;
                if (statvfs(full.c_str(), &counts) != 0 || counts.f_blocks == 0 || counts.f_bavail != 0)
                    return "a tmpfs of 64 KiB does not fill here";
                lift = [full] { std::filesystem::remove(full + "/filler"); };
                return "";
            }
            case Obstacle::ImmutableFolder:
                oldFile(outputs.file("locked/o.png"), EPERM);
                return flagged(outputs.file("locked"), FS_IMMUTABLE_FL);
            case Obstacle::ReadOnlyFolder: {
                const std::string readOnly = outputs.file("read-only");
                if (const std::string no = tmpfsAt(readOnly, "size=1m,mode=0755"); !no.empty()) return no;
                oldFile(readOnly + "/o.png", EROFS);
                if (mount("tmpfs", readOnly.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return "the process may not mount a tmpfs read-only";
                lift = [readOnly] { mount("tmpfs", readOnly.c_str(), "tmpfs", MS_REMOUNT, nullptr); };
                return "";
            }
            case Obstacle::FolderTheUserMayNotWrite: {
                const std::string other = runAsNobody();
                if (!other.empty()) return other;
                const std::string roots = outputs.file("roots");
                mkdir(roots.c_str(), 0755);
                oldFile(roots + "/o.png", EACCES);
                lift = [roots] { chmod(roots.c_str(), 0777); };
                return "";
            }
            case Obstacle::ReservedBlocksOnlyForRoot: {
                const std::string filesystem = makeReservingFilesystem("");
                return filesystem.empty() ? runAsNobody() : filesystem;
            }
            case Obstacle::ReservedBlocksOnlyForNobody: {
                const auto nobody = nobodyUser();
                if (!nobody) return "the test cannot name the user nobody";
                const std::string filesystem =
                    makeReservingFilesystem("resuid=" + std::to_string(nobody->first));
                if (!filesystem.empty()) return filesystem;
                setup.emplace();
                setup->droppedCapabilities = {CAP_SYS_RESOURCE};
                return "";
            }
        }
        return "no such obstacle";
    }

    // Whether an interface that the condition leaves shows the obstacle: the
    // sources the check asks for it, by the order it asks them.
    bool shownDespite(const Condition& condition) const {
        const unsigned gone = condition.gone();
        auto lacks = [gone](unsigned interfaces) { return (gone & interfaces) == interfaces; };
        switch (GetParam()) {
            case Obstacle::ImmutableFile:
            case Obstacle::AppendOnlyFolder:
            case Obstacle::ImmutableFrame:
                return !lacks(kStatx | kFileFlags);
            case Obstacle::AnotherUsersFileInAStickyFolder:
                return !lacks(kCredentials | kProcFacts);
            case Obstacle::FileMountedOn:
                return !lacks(kStatx) || !lacks(kHandles) || !(gone & (kPathDescriptors | kProcFacts));
            case Obstacle::FolderWithoutAFreeInode:
                return !lacks(kUnnamedFiles) || !lacks(kCounts);
            case Obstacle::FolderWithoutAFreeBlock:
                return !lacks(kCounts);
            case Obstacle::ImmutableFolder:
                // The unnamed file and faccessat answer EPERM there, which
                // is also how a sandbox refuses them: only the attributes tell.
                return !lacks(kStatx | kFileFlags);
            case Obstacle::ReadOnlyFolder:
                return !lacks(kUnnamedFiles) || !lacks(kCounts) || !lacks(kAccess | kAccess2);
            case Obstacle::FolderTheUserMayNotWrite:
                // faccessat2, else faccessat by the real ids, which are the effective ones.
                return !lacks(kUnnamedFiles) || !lacks(kAccess | kAccess2);
            case Obstacle::ReservedBlocksOnlyForRoot:
            case Obstacle::ReservedBlocksOnlyForNobody:
                // The counts, and who may take the reserve: the process's
                // user namespace, the filesystem's resuid and resgid.
                return !(gone & (kCounts | kProcFacts));
        }
        return false;
    }

    // Saves the preset "keep" and makes the obstacle; false (the test
    // skipped) where the machine cannot make it.
    bool prepare() {
        if (render({"--set", "preset_name=keep", "--press", "save_preset"}).status != 0) {
            ADD_FAILURE() << "the preset was not saved";
            return false;
        }
        std::filesystem::remove(outputs.file("out.png"));
        keptPreset = readFile(presets + "keep.xml");
        unavailable = makeObstacle();
        return unavailable.empty();
    }

    std::string message() const {
        return "ofx-render: cannot write image '" + refused + "': " + reason + "\n";
    }

    std::string unavailable;
};

// An output the write could not replace, or whose folder takes no temporary
// file that the write could remove again or has no block for it, stops the
// run as it does alone, with the write's message, before a press deletes,
// saves or opens anything: the presets, the old files and the output
// folder's listing stay as they were. Without the obstacle, the same run
// acts and writes every file.
TEST_P(ObstructedOutputTest, StopsTheRunBeforeAPressActs) {
    if (!prepare()) GTEST_SKIP() << unavailable;

    const auto homeBefore = filesUnder(home.path());
    const auto outputsBefore = filesUnder(outputs.path());
    const Run alone = run({});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, message());
    EXPECT_EQ(filesUnder(outputs.path()), outputsBefore);
    for (const auto& press : pressesThatAct()) {
        SCOPED_TRACE(press.back());
        const Run r = run(press);
        EXPECT_EQ(r.status, alone.status);
        EXPECT_EQ(r.err, alone.err);
        EXPECT_EQ(filesUnder(home.path()), homeBefore);
        EXPECT_EQ(filesUnder(outputs.path()), outputsBefore);
    }
    // The write alone, with no check ahead of it, refuses the same before it
    // makes anything.
    if (!setup) {
        try {
            ofxhost::writeImage(refused, ofxhost::HostImage(2, 2));
            ADD_FAILURE() << refused << " was written";
        } catch (const ofxhost::HostError& e) {
            EXPECT_EQ("ofx-render: " + std::string(e.what()) + "\n", message());
        }
        EXPECT_EQ(filesUnder(outputs.path()), outputsBefore);
    }

    lift();
    const Run r = run({"--set", "preset_list=keep", "--press", "delete_preset"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(PresetManager::fileExists(presets + "keep.xml"));
    for (const std::string& file : written) EXPECT_EQ(ofxhost::readImage(file).width, 2) << file;
}

// Whatever interfaces the system lacks or refuses, the check refuses the
// obstacle before the delete acts wherever an interface that is left shows
// it, and never because a call failed. Where none shows it, the write meets
// it: the delete has acted, the run fails with the same message, the old
// file is kept and nothing is left behind, but in an append-only folder,
// which lets no name out: there the temporary file stays. Without the
// obstacle, every run deletes the preset and writes every file.
TEST_P(ObstructedOutputTest, RefusesWhatTheInterfacesLeftShow) {
    if (!SyscallFilter::available())
        GTEST_SKIP() << "the test writes no seccomp filter for this architecture";
    if (!prepare()) GTEST_SKIP() << unavailable;
    const std::vector<std::string> deletion = {"--set", "preset_list=keep", "--press", "delete_preset"};
    const auto outputsBefore = filesUnder(outputs.path());
    const std::string folder = refused.substr(0, refused.find_last_of('/') + 1);
    for (const Condition& condition : conditions()) {
        SCOPED_TRACE(condition.name);
        restore();
        const Run r = run(deletion, &condition);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message());
        if (shownDespite(condition)) {
            EXPECT_TRUE(PresetManager::fileExists(presets + "keep.xml")) << "refused after the delete";
            EXPECT_EQ(filesUnder(outputs.path()), outputsBefore);
            continue;
        }
        EXPECT_FALSE(PresetManager::fileExists(presets + "keep.xml")) << "refused, though nothing shows it";
        EXPECT_EQ(readFile(refused), outputsBefore.at(refused));
        std::vector<std::string> left;
        for (const std::string& name : namesUnder(outputs.path()))
            if (!outputsBefore.count(name)) left.push_back(name);
        if (GetParam() != Obstacle::AppendOnlyFolder) {
            EXPECT_EQ(left, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].rfind(folder + ".o.png.", 0), 0u) << left[0];
        flag->clear();
        std::filesystem::remove(left[0]);
        flag.emplace(folder, FS_APPEND_FL);
    }

    lift();
    for (const Condition& condition : conditions()) {
        SCOPED_TRACE(condition.name);
        restore();
        const Run r = run(deletion, &condition);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(PresetManager::fileExists(presets + "keep.xml"));
        for (const std::string& file : written) EXPECT_EQ(ofxhost::readImage(file).width, 2) << file;
    }
}

std::string obstacleName(const ::testing::TestParamInfo<Obstacle>& info) {
    const char* const names[] = {"ImmutableFile",
                                 "AppendOnlyFolder",
                                 "ImmutableFrame",
                                 "AnotherUsersFileInAStickyFolder",
                                 "FileMountedOn",
                                 "FolderWithoutAFreeInode",
                                 "FolderWithoutAFreeBlock",
                                 "ImmutableFolder",
                                 "ReadOnlyFolder",
                                 "FolderTheUserMayNotWrite",
                                 "ReservedBlocksOnlyForRoot",
                                 "ReservedBlocksOnlyForNobody"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ObstructedOutputTest,
    ::testing::Values(Obstacle::ImmutableFile, Obstacle::AppendOnlyFolder, Obstacle::ImmutableFrame,
                      Obstacle::AnotherUsersFileInAStickyFolder, Obstacle::FileMountedOn,
                      Obstacle::FolderWithoutAFreeInode, Obstacle::FolderWithoutAFreeBlock,
                      Obstacle::ImmutableFolder, Obstacle::ReadOnlyFolder, Obstacle::FolderTheUserMayNotWrite,
                      Obstacle::ReservedBlocksOnlyForRoot, Obstacle::ReservedBlocksOnlyForNobody),
    obstacleName);

// Outputs that a check reading too little would take for obstructed, which
// the write makes.
enum class Opening {
    // A tmpfs without limits reports no count of blocks or inodes (statvfs's
    // totals are 0), as btrfs reports no inodes and many FUSE and network
    // filesystems nothing.
    FilesystemWithoutCounts,
    // An ext4 filesystem whose free blocks are all reserved, for the writer
    // the renderer runs as: root (resuid root, the default; no
    // CAP_SYS_RESOURCE), nobody named by resuid, nobody's group by resgid.
    ReservedBlocksForRoot,
    ReservedBlocksForNobody,
    ReservedBlocksForNobodysGroup,
};

class WritableOutputTest : public OutputRowTest, public ::testing::WithParamInterface<Opening> {
  protected:
    std::string makeOutput() {
        const auto nobody = nobodyUser();
        switch (GetParam()) {
            case Opening::FilesystemWithoutCounts: {
                const std::string open = outputs.file("open");
                if (const std::string no = tmpfsAt(open, "size=0,nr_inodes=0,mode=0755"); !no.empty())
                    return no;
                struct statvfs counts;
                if (statvfs(open.c_str(), &counts) != 0 || counts.f_blocks != 0 || counts.f_files != 0)
                    return "a tmpfs without limits reports counts here";
                oldFile(open + "/o.png", 0);
                return "";
            }
            case Opening::ReservedBlocksForRoot: {
                const std::string filesystem = makeReservingFilesystem("");
                setup.emplace();
                setup->droppedCapabilities = {CAP_SYS_RESOURCE};
                return filesystem;
            }
            case Opening::ReservedBlocksForNobody:
            case Opening::ReservedBlocksForNobodysGroup: {
                if (!nobody) return "the test cannot run the renderer as user nobody";
                const std::string filesystem =
                    makeReservingFilesystem(GetParam() == Opening::ReservedBlocksForNobody
                                                ? "resuid=" + std::to_string(nobody->first)
                                                : "resgid=" + std::to_string(nobody->second));
                return filesystem.empty() ? runAsNobody() : filesystem;
            }
        }
        return "no such output";
    }
};

// Whatever interfaces the system lacks or refuses, the run deletes the preset
// and writes the output.
TEST_P(WritableOutputTest, IsWrittenWhateverTheInterfaces) {
    if (!SyscallFilter::available())
        GTEST_SKIP() << "the test writes no seccomp filter for this architecture";
    ASSERT_EQ(render({"--set", "preset_name=keep", "--press", "save_preset"}).status, 0);
    std::filesystem::remove(outputs.file("out.png"));
    keptPreset = readFile(presets + "keep.xml");
    const std::string unavailable = makeOutput();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;

    std::vector<const Condition*> all = {nullptr};
    for (const Condition& condition : conditions()) all.push_back(&condition);
    for (const Condition* condition : all) {
        SCOPED_TRACE(condition ? condition->name : "every interface");
        restore();
        const Run r = run({"--set", "preset_list=keep", "--press", "delete_preset"}, condition);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(PresetManager::fileExists(presets + "keep.xml"));
        EXPECT_EQ(ofxhost::readImage(refused).width, 2);
    }
}

std::string openingName(const ::testing::TestParamInfo<Opening>& info) {
    const char* const names[] = {"FilesystemWithoutCounts", "ReservedBlocksForRoot",
                                 "ReservedBlocksForNobody", "ReservedBlocksForNobodysGroup"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Outputs, WritableOutputTest,
                         ::testing::Values(Opening::FilesystemWithoutCounts, Opening::ReservedBlocksForRoot,
                                           Opening::ReservedBlocksForNobody,
                                           Opening::ReservedBlocksForNobodysGroup),
                         openingName);

}  // namespace
}  // namespace instancetest
