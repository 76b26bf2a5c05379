/*
 * Resolves kernel file names by a linear search over a constant table: "scopex.cu" and
 * "scopex.metal" both reach the row "scopex".
 */
#include "effect/KernelRegistry.h"

// The table itself is the module's (see the header).

KernelPassFunction getKernelPassFunction(const std::string& kernelFile) {
    std::string name = kernelFile;
    const std::string::size_type cuda = name.find(".cu");
    if (cuda != std::string::npos) name.erase(cuda);
    const std::string::size_type metal = name.find(".metal");
    if (metal != std::string::npos) name.erase(metal);
    for (int i = 0; i < registrySize; ++i)
        if (name == kernelRegistry[i].name) return kernelRegistry[i].function;
    return nullptr;
}

int getRegisteredEffectCount() {
    return registrySize;
}

std::string getEffectName(int index) {
    // The limit is registrySize, so lookupNames must have at least that many entries.
    if (index < 0 || index >= registrySize) return std::string();
    return lookupNames[index];
}
