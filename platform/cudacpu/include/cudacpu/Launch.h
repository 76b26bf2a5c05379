// Kernel launch on the CPU: the blocks of a grid are spread over a persistent
// pool of worker threads; within a block the threads run one after another.
//
// Kernels here use no shared memory, atomics or barriers, so every thread of a
// grid is independent and the result does not depend on the worker count.
// The kernel's arguments are converted to its parameter types and copied once
// at launch (as a real launch copies them into parameter space).
//
// Each run of blocks takes one copy of them, which no store of the kernel can
// reach, and calls the kernel for every thread with that copy: a parameter
// declared as a const reference (va::KernelArg, DeviceLaunch.h) refers to it,
// so records are read in place; a by-value parameter is copied into the call,
// once per thread, which is why a by-value parameter of more than
// kMaxByValueParameterBytes does not compile.
//
// The run of blocks is flattened: where the kernel's body is in the launching
// translation unit (the CPU build compiles a target's kernel sources as one,
// see cmake/DeviceSources.cmake), it is inlined into the per-thread loop with
// everything it calls that is not marked noinline. Elsewhere the kernel is
// called as a function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cudacpu/DeviceFunctions.h"
#include "cudacpu/RuntimeTypes.h"
#include "cudacpu/VectorTypes.h"

namespace cudacpu {
namespace detail {

// One launch's work. runBlocks is called from worker threads with disjoint
// ranges of linear block indices (x fastest, then y, then z).
class LaunchTask {
  public:
    virtual ~LaunchTask() = default;
    virtual void runBlocks(uint64_t first, uint64_t last, dim3 grid, dim3 block) const = 0;
};

// Validates the configuration and the stream, then runs the task now or, in the
// deferred mode, queues it on the stream. Sets the thread's last error on
// failure and returns the error.
__attribute__((visibility("default"))) cudaError_t launch(const char* kernelName, dim3 grid, dim3 block,
                                                          size_t sharedBytes, cudaStream_t stream,
                                                          std::unique_ptr<LaunchTask> task)
    CUDACPU_SYMBOL(launch);

// The kernel's unqualified name, taken from the launch helper's signature text.
__attribute__((visibility("default"))) std::string kernelNameFromSignature(const char* signature)
    CUDACPU_SYMBOL(kernelNameFromSignature);

// CUDA's limit on the bytes of a kernel's parameters for the target the
// build compiles for (compute capability 7.5 with CUDA 13): 32,764 bytes, as
// from CUDA 12.1 on compute capability 7.0 and newer (4,096 before). nvcc
// refuses a kernel beyond it, and so does a launch here.
constexpr size_t kMaxKernelParameterBytes = 32764;

// The bytes a parameter list takes in parameter space: each parameter at the
// next multiple of its alignment.
template <class... Params>
constexpr size_t parameterBytes() {
    size_t end = 0;
    ((end = (end + alignof(Params) - 1) / alignof(Params) * alignof(Params) + sizeof(Params)), ...);
    return end;
}

// The largest parameter a kernel may take by value: a few scalars or a
// vector. Larger ones are records, which every thread would copy.
constexpr size_t kMaxByValueParameterBytes = 64;

template <class Param>
constexpr bool copiedPerThread() {
    return !std::is_reference_v<Param> && sizeof(Param) > kMaxByValueParameterBytes;
}

// A kernel's parameters, values or const references, as the launch stores
// them (the values) and as parameter space holds them (the bytes).
template <class F>
struct KernelParameters;
template <class... Params>
struct KernelParameters<void (*)(Params...)> {
    using Values = std::tuple<std::decay_t<Params>...>;
    static constexpr size_t bytes = parameterBytes<std::decay_t<Params>...>();
    static constexpr bool recordByValue = (copiedPerThread<Params>() || ...);
};

template <auto Kernel, class Values>
class KernelTask final : public LaunchTask {
  public:
    explicit KernelTask(Values values) : values_(std::move(values)) {}

    __attribute__((flatten)) void runBlocks(uint64_t first, uint64_t last, dim3 grid,
                                            dim3 block) const override {
        BuiltIns* const builtIn = builtIns();
        // The objects the kernel uses are resolved once for this run of blocks.
        ObjectCache objects;
        ObjectCache* const outer = builtIn->objects;
        builtIn->objects = &objects;
        // This run's copy of the arguments: no store of the kernel can reach
        // it, so the compiler keeps what it can in registers across the
        // threads. Every thread gets references to it (std::apply passes the
        // elements as const lvalues).
        const Values values = values_;
        builtIn->gridDimension = grid;
        builtIn->blockDimension = block;
        const uint64_t planeBlocks = uint64_t(grid.x) * grid.y;
        for (uint64_t b = first; b < last; ++b) {
            builtIn->blockIndex =
                uint3{unsigned(b % grid.x), unsigned((b / grid.x) % grid.y), unsigned(b / planeBlocks)};
            for (unsigned z = 0; z < block.z; ++z) {
                builtIn->threadIndex.z = z;
                for (unsigned y = 0; y < block.y; ++y) {
                    builtIn->threadIndex.y = y;
                    for (unsigned x = 0; x < block.x; ++x) {
                        builtIn->threadIndex.x = x;
                        std::apply(Kernel, values);
                    }
                }
            }
        }
        builtIn->objects = outer;
    }

  private:
    Values values_;
};

}  // namespace detail

template <auto Kernel, class... Args>
cudaError_t launchKernel(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream, Args&&... args) {
    using Parameters = detail::KernelParameters<std::decay_t<decltype(Kernel)>>;
    static_assert(Parameters::bytes <= detail::kMaxKernelParameterBytes,
                  "the kernel's parameters exceed the 32764 bytes that CUDA allows");
    static_assert(!Parameters::recordByValue,
                  "a kernel parameter of more than 64 bytes taken by value is copied for every thread: "
                  "declare it va::KernelArg<T>");
    using Values = typename Parameters::Values;
    static const std::string name = detail::kernelNameFromSignature(__PRETTY_FUNCTION__);
    auto task = std::make_unique<detail::KernelTask<Kernel, Values>>(Values(std::forward<Args>(args)...));
    return detail::launch(name.c_str(), grid, block, sharedBytes, stream, std::move(task));
}

}  // namespace cudacpu
