// ofx-render: list, describe and render the effects of an OFX bundle.
#include <csignal>
#include <iostream>

#include "ofxhost/RenderCli.h"

int main(int argc, char** argv) {
    // A write past the file-size limit then fails with EFBIG, which the
    // writer reports and cleans up after, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return ofxhost::runRenderCli(argc, argv, std::cout, std::cerr);
}
