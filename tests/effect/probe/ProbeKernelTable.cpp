// The tests' kernel table: the probe kernel alone. Linked, in place of the
// shipped table, by the pipeline test program and the probe test bundle.

#include "ProbeKernel.h"
#include "effect/KernelRegistry.h"

const KernelRegistryEntry kernelRegistry[] = {
    {"probe", call_probe_kernel_Pass},
};

const int registrySize = int(sizeof(kernelRegistry) / sizeof(kernelRegistry[0]));

const char* const lookupNames[] = {"probe"};
