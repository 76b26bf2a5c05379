// Compiled, not run, by the kernel_parameter_limit test: a launch of a kernel
// whose parameters take one byte more than CUDA's parameter space must not
// compile, as nvcc refuses the kernel; a record read in place (va::KernelArg)
// takes its whole size there all the same.
#include "DeviceLaunch.h"

namespace {

struct OneByteTooMany {
    unsigned char bytes[32765];
};

__global__ void oversizedKernel(va::KernelArg<OneByteTooMany>) {}

}  // namespace

cudaError_t launchOversized(const OneByteTooMany& parameters) {
    return va::launchKernel<oversizedKernel>(dim3(1), dim3(1), 0, nullptr, parameters);
}
