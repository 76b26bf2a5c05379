/*
 * Checks how a log file is opened for writing, each time in a temporary folder. A new file must be
 * private to its owner, the user's own file is emptied, and anything else at the path is refused.
 * The refusal test works from a table: each case plants an entry, and lstat results from before
 * and after the attempt are compared.
 */
#include "common/PrivateFile.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <functional>

namespace {

TEST(PrivateFile, CreatesAPrivateCloseOnExecFile) {
    TempFolder folder;
    const std::string path = folder.file("log.txt");
    FILE* file = openPrivateFileForWriting(path);
    ASSERT_NE(file, nullptr);
    // With this flag set, a program started through exec does not inherit the open log.
    EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
    std::fputs("hello\n", file);
    std::fclose(file);

    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so 0600
    // means read and write for the owner and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(path), "hello\n");
}

TEST(PrivateFile, TruncatesTheUsersOwnFile) {
    TempFolder folder;
    const std::string path = folder.file("log.txt");
    // The old text is longer than the new one, 24 characters against 4, so a missing truncation
    // would leave a visible tail.
    writeFile(path, "a long previous content\n");
    FILE* file = openPrivateFileForWriting(path);
    ASSERT_NE(file, nullptr);
    std::fputs("new\n", file);
    std::fclose(file);
    EXPECT_EQ(readFile(path), "new\n");
}

// Entries that a hostile user could plant at the log's name: each open fails,
// and neither the entry nor a file it points to is changed.
TEST(PrivateFile, RefusesPlantedEntriesWithoutTouchingThem) {
    struct Case {
        const char* name;
        // An ASSERT inside a lambda leaves just the lambda, not the test; the lstat that follows
        // stops the test if no entry was planted.
        std::function<void(const std::string& path, const std::string& target)> plant;
        bool needsRoot;
        bool targetRemains;  // false: the target must still not exist afterwards
    };
    const Case cases[] = {
        {"symlink to a file", [](auto& p, auto& t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); }, false,
         true},
        {"dangling symlink",
         [](auto& p, auto& t) {
             // With the target gone, an open that followed the link could create it, which
             // targetRemains = false detects.
             std::filesystem::remove(t);
             ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0);
         },
         false, false},
        {"hard link", [](auto& p, auto& t) { ASSERT_EQ(link(t.c_str(), p.c_str()), 0); }, false, true},
        {"fifo without reader", [](auto& p, auto&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, false, true},
        {"folder", [](auto& p, auto&) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }, false, true},
        {"another user's file",
         [](auto& p, auto&) {
             writeFile(p, "theirs\n");
             ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        TempFolder folder;
        const std::string path = folder.file("log.txt");
        const std::string target = folder.file("precious.txt");
        // Must come before plant: the hard link needs an existing file, and the dangling case
        // removes it.
        writeFile(target, "precious\n");
        c.plant(path, target);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        errno = 0;
        FILE* file = openPrivateFileForWriting(path);
        EXPECT_EQ(file, nullptr);
        EXPECT_NE(errno, 0);
        if (file) std::fclose(file);

        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        // Holds just for the file given to another user. The hard link is the user's own and is
        // checked through the target, and reading the fifo would block.
        if (S_ISREG(after.st_mode) && after.st_uid != geteuid()) {
            EXPECT_EQ(readFile(path), "theirs\n");
        }
        ASSERT_EQ(std::filesystem::exists(target), c.targetRemains);
        if (c.targetRemains) {
            EXPECT_EQ(readFile(target), "precious\n");
        }
    }
}

}  // namespace
