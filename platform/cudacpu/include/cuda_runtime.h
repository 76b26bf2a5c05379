// The CPU device runtime's stand-in for the CUDA runtime header: host API,
// types, vector types, qualifiers and device functions, as one include.
#pragma once

// Code that must tell this runtime from the real one tests this macro; the
// real runtime's header does not define it.
#define CUDACPU_RUNTIME 1

#include "cudacpu/DeviceFunctions.h"
#include "cudacpu/DeviceMath.h"
#include "cudacpu/Qualifiers.h"
#include "cudacpu/RuntimeApi.h"
#include "cudacpu/RuntimeTypes.h"
#include "cudacpu/VectorTypes.h"
