#pragma once
// The command-line renderer, callable in-process for tests:
//   --help
//   list <bundle>
//   describe <bundle> [--context filter|general|transition] [--host NAME] [--plugin ID] [--json]
//   render <bundle> --output FILE [--input CLIP=FILE]... [--frames A-B] [--set NAME=VALUE]...
//          [--press NAME]... [--host NAME] [--plugin ID] [--cuda] [--context C] [--width W --height H]
// The --set and --press edits reach the instance in command-line order, each
// as a user edit (begin, changed, end instance changed), before the first frame.
// An edit fails when the action answers with an error status or when the
// plug-in posts an error (or fatal) message while it handles the edit; the
// run then stops before the first frame. Before the first edit acts, every
// edit is checked as its turn would check it (but a stem menu's value after
// an edit of the same run that loads an analysis, the audio file set or the
// browse button pressed: before the first press between the two acts, or
// else at its turn), and every file the run would write as the write would
// check it.
// Before rendering, the memory the render needs is estimated from the sizes
// and the render refused when the machine has less available. A frame still
// rendering after a while gets a progress line on out.
// Returns the exit status: 0 success, 1 failure, 2 bad usage. Errors go to err
// as "ofx-render: <message>", followed by the errors and warnings the plug-in
// posted through the message suite that were not printed yet.
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace ofxhost {

// What the renderer learns of the machine it runs on; tests give their own.
struct RenderEnvironment {
    // Bytes of memory available for a render, or -1 when unknown; by default
    // MemAvailable of /proc/meminfo.
    std::function<long long()> availableMemory;
    // A frame still rendering after this long gets a progress line, and
    // another each time five times as long again has passed.
    std::chrono::milliseconds slowFrame{2000};

    static RenderEnvironment machine();
};

int runRenderCli(int argc, char** argv, std::ostream& out, std::ostream& err);
int runRenderCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const RenderEnvironment& environment = RenderEnvironment::machine());

// The first run of '#' in the file-name part of an output path stands for the
// frame number: "out_####.png", 7 -> "out_0007.png". A '#' in a folder name
// is kept, and a path without a '#' in its file name is returned as is.
// Input paths are read as given.
std::string framePath(const std::string& pattern, int frame);
// Where that run starts, or std::string::npos.
size_t frameNumberAt(const std::string& pattern);

}  // namespace ofxhost
