// Compiled, not run, by the kernel_record_by_value test: a kernel that takes
// a record of more than 64 bytes by value must not compile on the CPU
// runtime, where every thread would copy it; va::KernelArg reads it in place.
#include "DeviceLaunch.h"

namespace {

struct Record {
    float values[17];
};

__global__ void recordKernel(Record) {}

}  // namespace

cudaError_t launchRecordByValue(const Record& record) {
    return va::launchKernel<recordKernel>(dim3(1), dim3(1), 0, nullptr, record);
}
