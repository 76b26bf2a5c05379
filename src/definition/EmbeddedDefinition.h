#pragma once

#include <cstddef>

// The effect definition that the build compiles in, NUL-terminated
// (generated at build time from the definition file that the module links:
// effects/velkon_ash.xml for the shipped bundle and the tests).
extern const char EMBEDDED_XML[];
// Its length in bytes, without the terminating NUL.
extern const std::size_t EMBEDDED_XML_SIZE;
