#include "effect/KernelRegistry.h"

#include "cuda/scopex_bridge.h"

const KernelRegistryEntry kernelRegistry[] = {
    {"scopex", call_scopex_kernel_Pass},
};

const int registrySize = int(sizeof(kernelRegistry) / sizeof(kernelRegistry[0]));

const char* const lookupNames[] = {"scopex"};

static_assert(sizeof(lookupNames) / sizeof(lookupNames[0]) ==
                  sizeof(kernelRegistry) / sizeof(kernelRegistry[0]),
              "one lookup name per registry row");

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
    if (index < 0 || index >= registrySize) return std::string();
    return lookupNames[index];
}
