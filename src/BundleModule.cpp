// The bundle module's own translation unit. The module is otherwise made of
// two whole static libraries (velkon_core and the OFX support library); this
// file pins the signatures of the two entry points that the module exports.
#include <type_traits>

#include "ofxCore.h"

static_assert(std::is_same<decltype(&OfxGetPlugin), OfxPlugin* (*)(int)>::value,
              "OfxGetPlugin has the standard's signature");
static_assert(std::is_same<decltype(&OfxGetNumberOfPlugins), int (*)()>::value,
              "OfxGetNumberOfPlugins has the standard's signature");
