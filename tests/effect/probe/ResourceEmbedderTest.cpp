// The build's resource embedder (cmake/EmbedResources.cpp), run on
// definitions of the tests: the table it writes (keys as the loader looks
// them up, the image's size and channels, one entry per file) with its
// dependency list, and the messages that fail the build.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tinyexr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

struct EmbedderRun {
    int status;
    std::string error;
};

class ResourceEmbedderTest : public ::testing::Test {
  protected:
    // A definition whose <resources> section holds these elements.
    std::string definition(const std::string& textures) {
        const std::string path = folder.file("effect.xml");
        writeFile(path, "<effect name=\"E\"><inputs><source name=\"Source\"/></inputs><resources>" +
                            textures + "</resources></effect>");
        return path;
    }

    // An RGBA float EXR of width x height.
    void writeExr(const std::string& name, int width, int height) {
        writeFile(folder.file(name), "");  // makes its folders
        const std::vector<float> rgba(static_cast<size_t>(width) * height * 4, 0.5f);
        const char* error = nullptr;
        if (SaveEXR(rgba.data(), width, height, 4, 0, folder.file(name).c_str(), &error) != TINYEXR_SUCCESS) {
            ADD_FAILURE() << (error ? error : "SaveEXR failed");
            if (error) FreeEXRErrorMessage(error);
        }
    }

    // The embedder run as the build runs it, each path one argument whatever
    // its folders are called; its stderr goes to a file of the folder.
    EmbedderRun embed(const std::string& definitionPath) {
        std::vector<std::string> words{VA_EMBED_RESOURCES_PROGRAM, definitionPath, table(), depfile()};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string errors = folder.file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        int status = 0;
        const bool ran = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                         waitpid(child, &status, 0) == child;
        posix_spawn_file_actions_destroy(&actions);
        return {ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errors)};
    }

    std::string table() const { return folder.file("table.cpp"); }
    std::string depfile() const { return folder.file("table.cpp.d"); }

    TempFolder folder;
};

TEST_F(ResourceEmbedderTest, WritesTheTableAndItsDependencies) {
    writeExr("maps/noise.v2.exr", 2, 1);
    writeExr("lut", 3, 5);
    const std::string path = definition(R"(<texture name="noise" file="maps/noise.v2.exr" sampler="nearest"/>
        <texture name="lut" file="lut"/><texture name="again" file="maps/noise.v2.exr"/>)");
    const EmbedderRun run = embed(path);
    ASSERT_EQ(run.status, 0) << run.error;
    const std::string text = readFile(table());
    EXPECT_NE(text.find("const size_t EMBEDDED_RESOURCE_COUNT = 2;\n"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"maps/noise.v2", resource0, sizeof resource0, 2, 1, 4},)"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"({"lut", resource1, sizeof resource1, 3, 5, 4},)"), std::string::npos) << text;
    // The file's bytes as they are: an EXR begins with its magic number.
    EXPECT_NE(text.find("const unsigned char resource0[] = {\n    118, 47, 49, 1,"), std::string::npos)
        << text;
    EXPECT_EQ(readFile(depfile()), table() + ": " + path + " \\\n  " + folder.file("maps/noise.v2.exr") +
                                       " \\\n  " + folder.file("lut") + "\n");
}

TEST_F(ResourceEmbedderTest, NoResourcesGiveAnEmptyTable) {
    const EmbedderRun run = embed(definition(""));
    ASSERT_EQ(run.status, 0) << run.error;
    const std::string text = readFile(table());
    EXPECT_NE(text.find("const size_t EMBEDDED_RESOURCE_COUNT = 0;\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("const EmbeddedResource* findEmbeddedResource(const char*) {\n    return nullptr;\n}\n"),
        std::string::npos)
        << text;
}

TEST_F(ResourceEmbedderTest, FailuresNameTheirFile) {
    writeFile(folder.file("text.exr"), "not an image");
    const struct {
        const char* textures;
        std::string message;
    } cases[] = {
        {R"(<texture name="a" file="absent.exr"/>)",
         "embed_resources: cannot read " + folder.file("absent.exr") + "\n"},
        {R"(<texture name="t" file="text.exr"/>)",
         "embed_resources: " + folder.file("text.exr") + ": not an EXR file\n"},
        {R"(<texture name="nameless"/>)",
         "embed_resources: " + folder.file("effect.xml") + ": resource texture 'nameless' has no file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textures);
        const EmbedderRun run = embed(definition(c.textures));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.error, c.message);
    }
    writeFile(folder.file("effect.xml"), "<effect>");
    const EmbedderRun run = embed(folder.file("effect.xml"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error.rfind("embed_resources: " + folder.file("effect.xml") + ": ", 0), 0u) << run.error;
}

}  // namespace
