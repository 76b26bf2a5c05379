// ofx-render: list, describe and render the effects of an OFX bundle.
#include <iostream>

#include "ofxhost/RenderCli.h"

int main(int argc, char** argv) {
    return ofxhost::runRenderCli(argc, argv, std::cout, std::cerr);
}
