// tinyexr's implementation, which Debian's header carries: compiled into the
// plug-in's own binaries so that they need no shared tinyexr (see
// cmake/BundleLinking.cmake). It inflates with zlib.
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>
