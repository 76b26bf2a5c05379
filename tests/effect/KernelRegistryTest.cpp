// The kernel registry: lookup by kernel file name and the registered names.
#include <gtest/gtest.h>

#include <string>

#include "cuda/scopex_bridge.h"
#include "effect/KernelRegistry.h"

TEST(KernelRegistryTest, KernelFilesFindTheirPassFunction) {
    struct Case {
        std::string file;
        KernelPassFunction expected;
    };
    const Case cases[] = {
        {"scopex.cu", call_scopex_kernel_Pass},
        {"scopex.metal", call_scopex_kernel_Pass},
        {"scopex", call_scopex_kernel_Pass},
        {"scopex.cuda", call_scopex_kernel_Pass},  // cut before the first ".cu"
        {"other.cu", nullptr},
        {"my.cuda_kernel.cu", nullptr},  // looked up as "my"
        {"scopex.cu.metal", call_scopex_kernel_Pass},
        {"Scopex.cu", nullptr},  // compared whole and case-sensitively
        {"scopex_v2.cu", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(getKernelPassFunction(c.file), c.expected) << "'" << c.file << "'";
}

TEST(KernelRegistryTest, RegisteredNamesByIndex) {
    EXPECT_EQ(getRegisteredEffectCount(), 1);
    EXPECT_EQ(registrySize, 1);
    EXPECT_EQ(getEffectName(0), "scopex");
    EXPECT_EQ(getEffectName(-1), "");
    EXPECT_EQ(getEffectName(1), "");
    EXPECT_STREQ(kernelRegistry[0].name, lookupNames[0]);
}
