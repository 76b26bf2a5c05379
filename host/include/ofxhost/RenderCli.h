#pragma once
// The command-line renderer, callable in-process for tests:
//   list <bundle>
//   describe <bundle> [--context filter|general|transition] [--host NAME] [--plugin ID] [--json]
//   render <bundle> --output FILE [--input CLIP=FILE]... [--frames A-B] [--set NAME=VALUE]...
//          [--host NAME] [--plugin ID] [--cuda] [--context C] [--width W --height H]
// Returns the exit status: 0 success, 1 failure, 2 bad usage. Errors go to err
// as "ofx-render: <message>".
#include <iosfwd>
#include <string>
#include <vector>

namespace ofxhost {

int runRenderCli(int argc, char** argv, std::ostream& out, std::ostream& err);
int runRenderCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "out_####.png", 7 -> "out_0007.png"; a path without '#' is returned as is.
std::string framePath(const std::string& pattern, int frame);

}  // namespace ofxhost
