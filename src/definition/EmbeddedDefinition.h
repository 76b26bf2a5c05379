#pragma once

#include <cstddef>

// The effect definition that the build compiles in, NUL-terminated
// (generated from effects/velkon_ash.xml).
extern const char EMBEDDED_XML[];
// Its length in bytes, without the terminating NUL.
extern const std::size_t EMBEDDED_XML_SIZE;
