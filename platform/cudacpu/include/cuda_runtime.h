// The CPU device runtime's stand-in for the CUDA runtime header: host API,
// types, vector types, qualifiers and device functions, as one include.
#pragma once

#include "cudacpu/DeviceFunctions.h"
#include "cudacpu/DeviceMath.h"
#include "cudacpu/Qualifiers.h"
#include "cudacpu/RuntimeApi.h"
#include "cudacpu/RuntimeTypes.h"
#include "cudacpu/VectorTypes.h"
