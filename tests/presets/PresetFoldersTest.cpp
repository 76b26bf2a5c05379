// Preset folders: where they lie, listing, creating, the replace-by-rename
// save, and the fallback form below a world-writable root.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PresetTestSupport.h"
#include "definition/XMLEffectDefinition.h"
#include "presets/PresetManager.h"

namespace {

// The spaces in the name mean that each path built from it also covers folder names with spaces.
const char* const kEffect = "KRVN Velkon Ash";

// The smallest definition the save tests need: one double parameter and no pipeline steps.
// saveAmount repeats its name, version and parameter name, so change them together.
const char* const kDefinitionXml = R"(<effect name="Folder Probe" category="Tests" version="1">
  <parameters><parameter name="amount" type="double" default="0.5"/></parameters>
  <pipeline/>
</effect>)";

// Parses the definition anew on each call and passes no reason string, so a refused save shows
// only as false. Tests that check the wording call savePreset themselves.
bool saveAmount(const std::string& path, double amount) {
    const auto definition = parseOrFail(kDefinitionXml);
    return PresetManager::savePreset(path, "Folder Probe", "1", {{"amount", ParameterValue(amount)}},
                                     *definition);
}

// Returns -1.0 when the loaded values hold no amount, which is also how a refused or failed load
// shows. The tests save only amounts from 0.25 to 0.75, so the marker can't be mistaken for a
// saved one.
double loadAmount(const std::string& path) {
    std::string name, version;
    const auto values = PresetManager::loadPreset(path, name, version);
    const auto entry = values.find("amount");
    return entry == values.end() ? -1.0 : entry->second.asDouble();
}

// Lets a test compare a listing without relying on the order of its entries. The order is by
// bytes: '.' before 'B' before 'a'.
std::vector<std::string> sorted(std::vector<std::string> entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(PresetFolders, UserFolderFollowsHome) {
    const std::string tail = std::string("/.config/razuverare/presets/") + kEffect;
    {
        HomeGuard home(std::string("/home/someone"));
        EXPECT_EQ(PresetManager::getUserPresetDirectory(kEffect), "/home/someone" + tail);
    }
    {
        HomeGuard home(std::string(""));  // set but empty: used unchanged
        EXPECT_EQ(PresetManager::getUserPresetDirectory(kEffect), tail);
    }
    {
        HomeGuard home(std::nullopt);  // unset: the password database's home folder
        struct passwd* entry = getpwuid(getuid());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(PresetManager::getUserPresetDirectory(kEffect), std::string(entry->pw_dir) + tail);

        PresetManager::Roots roots;
        roots.ignorePasswordDatabase = true;
        // Declared inside the HOME scope, so HOME is still unset while the password database is
        // ignored. With both sources gone only the fallback root is left.
        RootsGuard noEntry(roots);  // and without one, the fallback below /tmp
        EXPECT_EQ(PresetManager::getUserPresetDirectory(kEffect), "/tmp" + tail);
    }
}

TEST(PresetFolders, FactoryFolderAndTestRoots) {
    // Checked before any guard exists, so this is the built-in factory root.
    EXPECT_EQ(PresetManager::getFactoryPresetDirectory("velkon_ash"),
              "/usr/OFX/Plugins/velkon_ash.ofx.bundle/Contents/Resources/presets");
    PresetManager::Roots roots;
    roots.userRoot = "/u";
    roots.factoryRoot = "/f";
    RootsGuard guard(roots);
    // The factory root replaces only /usr/OFX/Plugins; the path inside the bundle stays the same.
    EXPECT_EQ(PresetManager::getFactoryPresetDirectory("b"), "/f/b.ofx.bundle/Contents/Resources/presets");
    // The user root replaces more than the home folder: the .config/razuverare/presets levels go
    // too, and the effect's folder lies directly below it.
    EXPECT_EQ(PresetManager::getUserPresetDirectory(kEffect), std::string("/u/") + kEffect);
}

TEST(PresetFolders, ListingReturnsEveryEntryAndPresetsAreRegularXmlFiles) {
    TempFolder folder;
    // The suffix must match in case, so c.XML is listed as an entry but gives no preset name,
    // while .hidden.xml gives ".hidden".
    for (const char* file : {"a.xml", "B.xml", "notes.txt", "c.XML", ".hidden.xml"})
        writeFile(folder.path() + "/" + file, "");
    ASSERT_EQ(mkdir((folder.path() + "/d.xml").c_str(), 0755), 0);
    // Opening a FIFO to read can block until a writer appears, so one named like a preset must be
    // left out by its type.
    ASSERT_EQ(mkfifo((folder.path() + "/f.xml").c_str(), 0644), 0);
    // Both link targets are relative and so resolve from the folder that holds the link. The first
    // reaches a regular file; the second reaches nothing.
    ASSERT_EQ(symlink("a.xml", (folder.path() + "/linked.xml").c_str()), 0);
    ASSERT_EQ(symlink("gone.xml", (folder.path() + "/dangling.xml").c_str()), 0);

    // Every entry but "." and "..": files, folders and hidden entries alike.
    const auto entries = PresetManager::listDirectory(folder.path());
    EXPECT_EQ(sorted(entries),
              (std::vector<std::string>{".hidden.xml", "B.xml", "a.xml", "c.XML", "d.xml", "dangling.xml",
                                        "f.xml", "linked.xml", "notes.txt"}));
    // Presets: regular files and links to them, upper case sorting first; the
    // folder, the FIFO and the dangling link named like presets are none.
    const std::vector<std::string> presets = {".hidden", "B", "a", "linked"};
    EXPECT_EQ(PresetManager::listPresetNames(folder.path()), presets);
    // The entries go in as listDirectory returned them, not sorted, and must still give the same
    // names in the same order as listPresetNames. They are bare names, so the folder has to be
    // passed along.
    EXPECT_EQ(PresetManager::presetNamesOf(folder.path(), entries), presets);

    // A missing folder and a path that is a plain file both give an empty list, so a caller can't
    // tell them from an empty folder by the result.
    EXPECT_TRUE(PresetManager::listDirectory(folder.path() + "/missing").empty());
    EXPECT_TRUE(PresetManager::listDirectory(folder.path() + "/a.xml").empty());
}

TEST(PresetFolders, ListingLeavesOutPresetNamesThatAreNotUtf8) {
    TempFolder folder;
    // Latin-1, a UTF-16 surrogate and an overlong '/' are not UTF-8; a
    // valid accented name and a non-preset file are kept.
    for (const char* file :
         {"caf\xE9.xml", "\xED\xA0\x80.xml", "\xC0\xAF.xml", "caf\xC3\xA9.xml", "notes\xFF.txt"})
        writeFile(folder.path() + "/" + file, "");
    LogCapture log;
    // Only names ending in .xml have to be UTF-8, which is why the .txt name with the byte FF
    // stays in the list.
    EXPECT_EQ(sorted(PresetManager::listDirectory(folder.path())),
              (std::vector<std::string>{"caf\xC3\xA9.xml", "notes\xFF.txt"}));
    // The log spells the offending bytes as \x and two upper-case hex digits, so the byte E9
    // appears as the four characters \xE9 and the message itself stays plain ASCII.
    for (const char* escaped : {"caf\\xE9.xml", "\\xED\\xA0\\x80.xml", "\\xC0\\xAF.xml"})
        EXPECT_TRUE(log.contains("[INFO] Preset file name is not valid UTF-8, left out: " + folder.path() +
                                 "/" + escaped))
            << log.text();
}

TEST(PresetFolders, SmallHelpers) {
    EXPECT_TRUE(PresetManager::endsWith(".xml", ".xml"));
    EXPECT_FALSE(PresetManager::endsWith("xml", ".xml"));
    EXPECT_FALSE(PresetManager::endsWith("a.XML", ".xml"));
    using Pieces = std::vector<std::string>;
    // An empty piece after the last separator is dropped, but one between two separators is kept:
    // "1,2," gives two pieces and "1,,2" gives three.
    EXPECT_EQ(PresetManager::splitString("1,2,", ','), (Pieces{"1", "2"}));
    EXPECT_EQ(PresetManager::splitString("1,,2", ','), (Pieces{"1", "", "2"}));
    // Empty text gives no pieces at all, not one empty piece.
    EXPECT_EQ(PresetManager::splitString("", ','), Pieces{});
    EXPECT_EQ(PresetManager::getTypeString("double"), "float");
    EXPECT_EQ(PresetManager::getTypeString("color"), "vec3");
    EXPECT_EQ(PresetManager::getTypeString("color_rgba"), "vec4");
    EXPECT_EQ(PresetManager::getTypeString("curve"), "curve");
}

TEST(PresetSave, CreatesMissingLevelsAndReplacesAnEarlierSave) {
    TempFolder folder;
    // Fixes the mask so that the modes checked below don't depend on who runs the test: 0777
    // without 022 is 0755 for folders, and 0666 without 022 is 0644 for the file.
    const mode_t previousMask = umask(022);
    const std::string presets = folder.path() + "/home/.config/razuverare/presets/" + kEffect;
    const std::string path = presets + "/look.xml";
    ASSERT_TRUE(saveAmount(path, 0.25));
    ASSERT_TRUE(saveAmount(path, 0.75));
    umask(previousMask);

    EXPECT_DOUBLE_EQ(loadAmount(path), 0.75);
    // Checks the topmost and the deepest folder the save had to make.
    for (const std::string& level : {folder.path() + "/home", presets}) {
        struct stat info;
        ASSERT_EQ(stat(level.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << level;
    }
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // A preset gets the mode of an ordinary new file. A temporary file created private, as mkstemp
    // does with 0600, would fail here if its mode were kept through the rename.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Only the preset remains: no temporary file is left behind.
    EXPECT_EQ(PresetManager::listDirectory(presets), std::vector<std::string>{"look.xml"});
}

TEST(PresetSave, FolderThatCannotBeMadeIsReported) {
    TempFolder folder;
    // A plain file in the middle of the path stops folder creation even for root, whom missing
    // permissions would not stop.
    writeFile(folder.path() + "/plain", "a file, not a folder");
    const std::string path = folder.path() + "/plain/presets/look.xml";
    LogCapture log;
    const auto definition = parseOrFail(kDefinitionXml);
    std::string reason;
    EXPECT_FALSE(PresetManager::savePreset(path, "Folder Probe", "1", {}, *definition, &reason));
    EXPECT_TRUE(
        log.contains("[ERROR] Failed to create preset directory: " + folder.path() + "/plain/presets"))
        << log.text();
    // The reason names the whole folder that was wanted, not the level that failed, and ends with
    // the system's text for ENOTDIR.
    EXPECT_EQ(reason, "cannot create the folder " + folder.path() + "/plain/presets: Not a directory");
}

// A document the reader would refuse for its size is not written.
TEST(PresetSave, RefusesAPresetAboveTheSizeLimit) {
    TempFolder folder;
    const auto definition = parseOrFail(R"(<effect name="Big" category="Tests" version="1"><parameters>
      <parameter name="text" type="string"/></parameters><pipeline/></effect>)");
    const std::string path = folder.path() + "/big.xml";
    std::string reason;
    // The text alone is exactly as long as the limit, 16777216 bytes, so the markup around it is
    // what takes the document over.
    EXPECT_FALSE(PresetManager::savePreset(
        path, "Big", "1", {{"text", ParameterValue(std::string(PresetManager::kMaxPresetFileBytes, 'x'))}},
        *definition, &reason));
    EXPECT_FALSE(PresetManager::fileExists(path));
    // Compares just the first 20 characters, which end inside the word "hold". The byte count that
    // follows depends on the markup, so the test doesn't fix it.
    EXPECT_EQ(reason.substr(0, 20), "the preset would hol") << reason;
    EXPECT_NE(reason.find(" bytes, more than the 16777216 bytes a preset file may hold"), std::string::npos)
        << reason;
}

// A write that fails half-way must leave the earlier preset as it was. As root
// no permission stops a write, but a file size limit does: the save runs in a
// child process whose limit is below the preset's size.
TEST(PresetSave, FailedWriteKeepsTheExistingPreset) {
    TempFolder folder;
    const std::string path = folder.path() + "/look.xml";
    ASSERT_TRUE(saveAmount(path, 0.25));
    // Kept as raw bytes, so the later comparison would notice even a rewrite that loads to the
    // same amount.
    const std::string before = readFile(path);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal would kill the child at the limit. Ignored, it lets the write
        // fail with EFBIG, so the save's own error handling and cleanup run.
        signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 64 bytes. They hold for the whole process, so
        // setting them in the child keeps the test program itself unrestricted.
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit status is reversed: 0 means that the save failed, as it should. _exit ends the
        // child here, without the parent's exit handlers and without running on into the rest of
        // the test.
        _exit(saveAmount(path, 0.75) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save in the child reported success";

    EXPECT_EQ(readFile(path), before);
    // The listing shows that the failed save also removed its temporary file.
    EXPECT_EQ(PresetManager::listDirectory(folder.path()), std::vector<std::string>{"look.xml"});
}

// The fallback form: HOME unset, no password-database home, the user folder
// below a root that everyone may write. Here the root is a test folder.
class FallbackForm : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, so root already exists when its path is
    // read for the roots.
    FallbackForm() : home(std::nullopt), roots(fallbackRoots(root.path())) {}

    // Static because it runs while the fixture is still being built; it uses nothing but its
    // argument.
    static PresetManager::Roots fallbackRoots(const std::string& rootPath) {
        PresetManager::Roots r;
        r.fallbackRoot = rootPath;
        r.ignorePasswordDatabase = true;
        return r;
    }

    std::string userFolder() const { return PresetManager::getUserPresetDirectory(kEffect); }

    // Keep the folders above the guards. Destruction runs in reverse, so the preset roots and HOME
    // are restored before the folders they point at are removed.
    TempFolder root;
    TempFolder elsewhere;
    HomeGuard home;
    RootsGuard roots;
};

TEST_F(FallbackForm, WorksWhenEveryLevelIsTheUsers) {
    // Unlike a user root, the fallback root keeps the .config/razuverare/presets levels, and those
    // levels are what the tests below tamper with.
    ASSERT_EQ(userFolder(), root.path() + "/.config/razuverare/presets/" + kEffect);
    const std::string path = userFolder() + "/look.xml";
    ASSERT_TRUE(saveAmount(path, 0.5));
    EXPECT_DOUBLE_EQ(loadAmount(path), 0.5);
    EXPECT_EQ(PresetManager::listDirectory(userFolder()), std::vector<std::string>{"look.xml"});
}

TEST_F(FallbackForm, RefusesASymlinkedLevel) {
    // Someone planted .config as a link to a folder of their choosing, with a
    // preset already in the linked tree.
    const std::string target = elsewhere.path() + "/razuverare/presets/" + kEffect;
    // The linked tree is complete, so anything that followed the link would succeed. A refusal can
    // then come only from the link itself.
    std::filesystem::create_directories(target);
    // A valid preset, so that an empty load result means the file was refused and not that it
    // failed to parse.
    writeFile(target + "/planted.xml", readFile(std::string(VA_TEST_DATA_DIR) + "/golden_preset.xml"));
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (root.path() + "/.config").c_str()), 0);

    LogCapture log;
    EXPECT_FALSE(saveAmount(userFolder() + "/look.xml", 0.5));
    EXPECT_TRUE(log.contains("[ERROR] Failed to create preset directory: " + userFolder())) << log.text();
    // Looks through the real path, not through the link, to prove that nothing was written on the
    // other side.
    EXPECT_FALSE(PresetManager::fileExists(target + "/look.xml"));

    EXPECT_TRUE(PresetManager::listDirectory(userFolder()).empty());
    std::string name, version;
    EXPECT_TRUE(PresetManager::loadPreset(userFolder() + "/planted.xml", name, version).empty());
    EXPECT_TRUE(log.contains("[ERROR] Failed to load preset file: " + userFolder() + "/planted.xml"))
        << log.text();
    EXPECT_FALSE(PresetManager::createDirectoryRecursive(userFolder() + "/sub"));
    EXPECT_FALSE(PresetManager::fileExists(target + "/sub"));
}

TEST_F(FallbackForm, RefusesALevelOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_TRUE(PresetManager::createDirectoryRecursive(userFolder()));
    const std::string path = userFolder() + "/look.xml";
    ASSERT_TRUE(saveAmount(path, 0.5));
    // Only a level in the middle changes owner; the folders below it and the preset still belong
    // to the user. Checking just the last folder or the file would miss this.
    ASSERT_EQ(chown((root.path() + "/.config/razuverare").c_str(), 4242, 4242), 0);

    EXPECT_FALSE(saveAmount(path, 0.75));
    EXPECT_TRUE(PresetManager::listDirectory(userFolder()).empty());
    // The preset with 0.5 is still on disk, so -1.0 here means that reading was refused.
    EXPECT_DOUBLE_EQ(loadAmount(path), -1.0);

    // A preset file that another user owns is not read either.
    ASSERT_EQ(chown((root.path() + "/.config/razuverare").c_str(), 0, 0), 0);
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    EXPECT_DOUBLE_EQ(loadAmount(path), -1.0);
}

TEST(PresetInstall, CopiesMissingFactoryPresetsOnly) {
    TempFolder bundle, user;
    const std::string source = bundle.path() + "/Contents/Resources/presets";
    std::filesystem::create_directories(source);
    writeFile(source + "/warm.xml", "factory warm");
    writeFile(source + "/cold.xml", "factory cold");
    writeFile(source + "/readme.txt", "not a preset");
    PresetManager::Roots roots;
    // With a user root set, the destination is the effect's folder directly below it, as built
    // here by hand.
    roots.userRoot = user.path();
    RootsGuard guard(roots);
    const std::string destination = user.path() + "/" + kEffect;
    std::filesystem::create_directories(destination);
    // Stands for a preset the user has changed under a factory name; installing must not overwrite
    // it.
    writeFile(destination + "/warm.xml", "mine");

    LogCapture log;
    PresetManager::installFactoryPresets(bundle.path(), kEffect);
    EXPECT_EQ(readFile(destination + "/warm.xml"), "mine");
    // The contents are not XML, so this also shows that installing copies the bytes without
    // parsing them.
    EXPECT_EQ(readFile(destination + "/cold.xml"), "factory cold");
    EXPECT_FALSE(PresetManager::fileExists(destination + "/readme.txt"));
    EXPECT_TRUE(log.contains("[INFO] Installed factory preset: cold.xml")) << log.text();

    writeFile(source + "/empty.xml", "");  // an empty file copies as an empty file
    // On this second run warm.xml and cold.xml are already there, so empty.xml is the only preset
    // to copy.
    PresetManager::installFactoryPresets(bundle.path(), kEffect);
    EXPECT_TRUE(PresetManager::fileExists(destination + "/empty.xml"));
    EXPECT_FALSE(PresetManager::copyFile(source + "/missing.xml", destination + "/x.xml"));
}

}  // namespace
