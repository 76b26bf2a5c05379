// The shipped bundle's kernel table: the kernels that the shipped definition
// (effects/velkon_ash.xml) runs. Linked into the shipped module with that
// definition; the framework's lookup (effect/KernelRegistry.cpp) reads it.

#include "cuda/scopex_bridge.h"
#include "effect/KernelRegistry.h"

const KernelRegistryEntry kernelRegistry[] = {
    {"scopex", call_scopex_kernel_Pass},
};

const int registrySize = int(sizeof(kernelRegistry) / sizeof(kernelRegistry[0]));

const char* const lookupNames[] = {"scopex"};

static_assert(sizeof(lookupNames) / sizeof(lookupNames[0]) ==
                  sizeof(kernelRegistry) / sizeof(kernelRegistry[0]),
              "one lookup name per registry row");
