// Build-time program: compiles the EXR files that an effect definition's
// <resources> section names into a C++ source, the module's resource table
// (src/effect/EmbeddedResources.h).
//
//   embed_resources <definition.xml> <output.cpp> <depfile>
//
// Each <texture> element's file is read relative to the definition's folder
// (an absolute path as given). The table stores the file's bytes as they are,
// which the loader decodes at run time, under the key the loader looks up: the
// file attribute up to its last '.', or the whole attribute without a '.'.
// Width, height and channel count come from the file's header. A file named
// twice is stored once. A texture without a file, a file that cannot be read
// or one that does not decode fails the build with a message naming it.
// The depfile lists the definition and every file read, so that the table is
// rebuilt when one of them changes.

#include <tinyexr.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Resource {
    std::string key;
    std::string path;
    std::vector<unsigned char> bytes;
    int width = 0;
    int height = 0;
    int channels = 0;
};

std::string folderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Width, height and channels of an EXR held in memory; it must also decode
// to RGBA, as the loader will decode it.
void readImageInfo(Resource& resource) {
    const unsigned char* data = resource.bytes.data();
    const size_t size = resource.bytes.size();
    const char* error = nullptr;
    auto fail = [&](const char* what) {
        std::string message = resource.path + ": " + what;
        if (error) {
            message += std::string(": ") + error;
            FreeEXRErrorMessage(error);
        }
        throw std::runtime_error(message);
    };

    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, data, size) != TINYEXR_SUCCESS) fail("not an EXR file");
    EXRHeader header;
    InitEXRHeader(&header);
    if (ParseEXRHeaderFromMemory(&header, &version, data, size, &error) != TINYEXR_SUCCESS) {
        FreeEXRHeader(&header);
        fail("unreadable EXR header");
    }
    resource.channels = header.num_channels;
    FreeEXRHeader(&header);

    float* pixels = nullptr;
    if (LoadEXRFromMemory(&pixels, &resource.width, &resource.height, data, size, &error) !=
        TINYEXR_SUCCESS) {
        std::free(pixels);
        fail("does not decode");
    }
    std::free(pixels);
}

std::vector<Resource> readResources(const std::string& definitionPath) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(definitionPath.c_str());
    if (!parsed) throw std::runtime_error(definitionPath + ": " + parsed.description());
    const pugi::xml_node effect = document.child("effect");
    if (!effect) throw std::runtime_error(definitionPath + ": no effect element");

    std::vector<Resource> resources;
    std::set<std::string> files;
    const std::string folder = folderOf(definitionPath);
    for (const pugi::xml_node& texture : effect.child("resources").children("texture")) {
        const std::string file = texture.attribute("file").as_string();
        if (file.empty())
            throw std::runtime_error(definitionPath + ": resource texture '" +
                                     texture.attribute("name").as_string() + "' has no file");
        if (!files.insert(file).second) continue;
        Resource resource;
        const std::string::size_type dot = file.rfind('.');
        resource.key = dot == std::string::npos ? file : file.substr(0, dot);
        resource.path = file[0] == '/' ? file : folder + "/" + file;
        resource.bytes = readBytes(resource.path);
        readImageInfo(resource);
        resources.push_back(std::move(resource));
    }
    return resources;
}

// A C++ string literal of text.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string tableSource(const std::string& definitionPath, const std::vector<Resource>& resources) {
    std::ostringstream out;
    out << "// Generated at build time from " << definitionPath
        << " by cmake/EmbedResources.cpp; do not edit.\n"
        << "#include <cstring>\n\n#include \"effect/EmbeddedResources.h\"\n\n";
    out << "const size_t EMBEDDED_RESOURCE_COUNT = " << resources.size() << ";\n\n";
    if (resources.empty()) {
        out << "const EmbeddedResource* findEmbeddedResource(const char*) {\n    return nullptr;\n}\n";
        return out.str();
    }
    out << "namespace {\n\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        out << "// " << resources[i].path << "\nconst unsigned char resource" << i << "[] = {";
        const std::vector<unsigned char>& bytes = resources[i].bytes;
        for (size_t b = 0; b < bytes.size(); ++b) {
            if (b % 16 == 0) out << "\n   ";
            out << ' ' << static_cast<unsigned>(bytes[b]) << ',';
        }
        out << "\n};\n\n";
    }
    out << "const EmbeddedResource table[] = {\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        out << "    {" << quoted(r.key) << ", resource" << i << ", sizeof resource" << i << ", " << r.width
            << ", " << r.height << ", " << r.channels << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "const EmbeddedResource* findEmbeddedResource(const char* key) {\n"
        << "    if (!key) return nullptr;\n"
        << "    for (const EmbeddedResource& entry : table)\n"
        << "        if (std::strcmp(entry.key, key) == 0) return &entry;\n"
        << "    return nullptr;\n}\n";
    return out.str();
}

// A path as a make-style dependency: blanks and '#' escaped.
std::string dependency(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <definition.xml> <output.cpp> <depfile>\n", argv[0]);
        return 2;
    }
    const std::string definitionPath = argv[1];
    const std::string outputPath = argv[2];
    try {
        const std::vector<Resource> resources = readResources(definitionPath);
        writeFile(outputPath, tableSource(definitionPath, resources));
        std::string depends = dependency(outputPath) + ": " + dependency(definitionPath);
        for (const Resource& resource : resources) depends += " \\\n  " + dependency(resource.path);
        writeFile(argv[3], depends + "\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "embed_resources: %s\n", e.what());
        return 1;
    }
    return 0;
}
