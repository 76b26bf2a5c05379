// Linear memory, pointer attributes, the memory budget and the error state.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "DeviceFixture.h"

namespace ct = cudacpu::testing;

TEST_F(DeviceTest, PointerAttributesKnowEveryMemoryTypeAndInteriorPointers) {
    char* device = nullptr;
    char* managed = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 1024), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&managed), 256), cudaSuccess);
    std::vector<char> pinned(4096), pageable(64);
    ASSERT_EQ(cudaHostRegister(pinned.data(), pinned.size(), cudaHostRegisterDefault), cudaSuccess);

    struct Case {
        const char* what;
        const void* ptr;
        cudaMemoryType type;
        bool hasDevicePointer, hasHostPointer;
    };
    const Case cases[] = {
        {"device base", device, cudaMemoryTypeDevice, true, false},
        {"device interior", device + 1023, cudaMemoryTypeDevice, true, false},
        {"one past a device allocation", device + 1024, cudaMemoryTypeUnregistered, false, true},
        {"managed interior", managed + 100, cudaMemoryTypeManaged, true, true},
        {"registered host interior", pinned.data() + 4000, cudaMemoryTypeHost, true, true},
        {"pageable host", pageable.data(), cudaMemoryTypeUnregistered, false, true},
    };
    for (const Case& c : cases) {
        cudaPointerAttributes attributes{};
        ASSERT_EQ(cudaPointerGetAttributes(&attributes, c.ptr), cudaSuccess) << c.what;
        EXPECT_EQ(attributes.type, c.type) << c.what;
        EXPECT_EQ(attributes.devicePointer, c.hasDevicePointer ? c.ptr : nullptr) << c.what;
        EXPECT_EQ(attributes.hostPointer, c.hasHostPointer ? c.ptr : nullptr) << c.what;
    }

    EXPECT_EQ(cudaHostUnregister(pinned.data()), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(pinned.data()), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
    cudaGetLastError();
}

TEST_F(DeviceTest, FreeRefusesPointersItDidNotAllocate) {
    char* device = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 64), cudaSuccess);
    int onStack = 0;
    EXPECT_EQ(cudaFree(device + 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(&onStack), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(DeviceTest, LastErrorIsPerThreadAndClearedByGet) {
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x1234)), cudaErrorInvalidValue);
    cudaError_t otherThread = cudaErrorUnknown;
    std::thread([&] { otherThread = cudaPeekAtLastError(); }).join();
    EXPECT_EQ(otherThread, cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_STREQ(cudaGetErrorString(cudaPeekAtLastError()), "no error");
}

TEST_F(DeviceTest, ErrorStringsAreTheRuntimeTexts) {
    const std::pair<cudaError_t, const char*> cases[] = {
        {cudaSuccess, "no error"},
        {cudaErrorInvalidValue, "invalid argument"},
        {cudaErrorMemoryAllocation, "out of memory"},
        {cudaErrorInvalidConfiguration, "invalid configuration argument"},
        {cudaErrorInvalidPitchValue, "invalid pitch argument"},
        {cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"},
        {cudaErrorNoDevice, "no CUDA-capable device is detected"},
        {cudaErrorInvalidResourceHandle, "invalid resource handle"},
        {cudaErrorIllegalAddress, "an illegal memory access was encountered"},
        {cudaErrorLaunchFailure, "unspecified launch failure"},
        {cudaError_t(50), "unrecognized error code"},
    };
    for (const auto& c : cases) EXPECT_STREQ(cudaGetErrorString(c.first), c.second) << int(c.first);
}

TEST_F(DeviceTest, BudgetRefusesAllocationsUntilMemoryIsFreed) {
    // Without a budget, sizes no memory can hold fail too (near SIZE_MAX the
    // size rounded up to the allocation alignment wraps around).
    for (size_t huge : {SIZE_MAX, SIZE_MAX - 10}) {
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, huge), cudaErrorMemoryAllocation) << huge;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(cudaMallocManaged(&p, huge), cudaErrorMemoryAllocation) << huge;
    }
    EXPECT_EQ(ct::deviceMemoryInUse(), 0u);
    cudaGetLastError();

    ct::setDeviceMemoryBudget(1 << 20);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(cudaMalloc(&first, 600 * 1024), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&second, 600 * 1024), cudaErrorMemoryAllocation);
    EXPECT_EQ(second, nullptr);
    cudaArray_t array = nullptr;
    cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
    EXPECT_EQ(cudaMallocArray(&array, &desc, 256, 256), cudaErrorMemoryAllocation);  // 1 MiB
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaFree(first), cudaSuccess);
    EXPECT_EQ(ct::deviceMemoryInUse(), 0u);
    ASSERT_EQ(cudaMallocArray(&array, &desc, 256, 256), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST_F(DeviceTest, NewMemoryCanBeFilledWithNaN) {
    ct::setFillNewMemoryWithNaN(true);
    float* device = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 8 * sizeof(float)), cudaSuccess);
    std::vector<float> host(8, 0.0f);
    ASSERT_EQ(cudaMemcpyAsync(host.data(), device, 8 * sizeof(float), cudaMemcpyDeviceToHost, 0),
              cudaSuccess);
    for (float v : host) EXPECT_TRUE(std::isnan(v));

    cudaArray_t array = makeArray(2, 2, {});
    for (const float4& p : readArray(array, 2, 2)) EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.w));

    ASSERT_EQ(cudaMemset(device, 0, 4 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(host.data(), device, 8 * sizeof(float), cudaMemcpyDeviceToHost, 0),
              cudaSuccess);
    EXPECT_EQ(host[3], 0.0f);
    EXPECT_TRUE(std::isnan(host[4]));
    EXPECT_EQ(cudaMemset(device + 4, 0, 8 * sizeof(float)), cudaErrorInvalidValue);  // past the end
    EXPECT_EQ(cudaMemset(host.data(), 0, 4), cudaErrorInvalidValue);                 // host memory
    cudaGetLastError();
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST_F(DeviceTest, FailCallFailsTheNthCallOnly) {
    ct::failCall("cudaMalloc", 2, cudaErrorMemoryAllocation);
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&c, 16), cudaSuccess);
    EXPECT_EQ(ct::callCount("cudaMalloc"), 3);
    EXPECT_EQ(ct::liveObjects(ct::ObjectKind::DeviceMemory), 2u);
    cudaFree(a);
    cudaFree(c);
}

TEST_F(DeviceTest, WarmUpSucceedsAndNoDeviceModeFailsEveryCall) {
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    int devices = 0;
    EXPECT_EQ(cudaGetDeviceCount(&devices), cudaSuccess);
    EXPECT_EQ(devices, 1);

    ct::setNoDevice(true);
    EXPECT_EQ(cudaFree(nullptr), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetDeviceCount(&devices), cudaErrorNoDevice);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorNoDevice);
    ct::setNoDevice(false);
    cudaGetLastError();
}

// A freed large block is handed out again for an allocation of its size: it is
// filled as new memory is, counts against the budget again, and an object that
// was made over it before the free still faults.
TEST_F(DeviceTest, FreedLargeBlocksComeBackAsNewMemory) {
    const int width = 512, height = 512;  // 4 MiB of float4
    const size_t bytes = size_t(width) * height * sizeof(float4);
    // Device memory still in use, as an instance's default textures are, so
    // that the freed block is kept.
    void* inUse = nullptr;
    ASSERT_EQ(cudaMalloc(&inUse, 16), cudaSuccess);
    void* first = nullptr;
    ASSERT_EQ(cudaMalloc(&first, bytes), cudaSuccess);
    ASSERT_EQ(cudaMemset(first, 0, bytes), cudaSuccess);
    cudaResourceDesc res{};
    res.resType = cudaResourceTypePitch2D;
    res.res.pitch2D.devPtr = first;
    res.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
    res.res.pitch2D.width = width;
    res.res.pitch2D.height = height;
    res.res.pitch2D.pitchInBytes = width * sizeof(float4);
    const cudaTextureDesc desc = textureDesc(cudaAddressModeClamp, cudaFilterModePoint, false);
    cudaTextureObject_t stale = 0;
    ASSERT_EQ(cudaCreateTextureObject(&stale, &res, &desc, nullptr), cudaSuccess);
    ASSERT_EQ(cudaFree(first), cudaSuccess);

    ct::setFillNewMemoryWithNaN(true);
    ct::setDeviceMemoryBudget(bytes + 16);
    void* again = nullptr;
    ASSERT_EQ(cudaMalloc(&again, bytes), cudaSuccess);
    EXPECT_EQ(again, first);
    std::vector<float> host(bytes / sizeof(float), 0.0f);
    ASSERT_EQ(cudaMemcpyAsync(host.data(), again, bytes, cudaMemcpyDeviceToHost, 0), cudaSuccess);
    EXPECT_TRUE(std::isnan(host.front()) && std::isnan(host.back()));
    void* over = nullptr;
    EXPECT_EQ(cudaMalloc(&over, 16), cudaErrorMemoryAllocation);
    cudaGetLastError();
    ct::setDeviceMemoryBudget(SIZE_MAX);

    sampleTexture(stale, {make_float2(0.5f, 0.5f)}, cudaErrorIllegalAddress);
    ct::resetDevice();  // a faulted context only comes back through a reset
}

// Freed blocks are kept as spares while device memory is in use (an instance
// lives); the free that leaves none in use (the last instance is gone) gives
// them all back. Blocks from 64 KiB on are spares, the frames of small
// pictures among them.
TEST_F(DeviceTest, SparesAreKeptOnlyWhileDeviceMemoryIsInUse) {
    for (const size_t bytes : {size_t(320) * 180 * sizeof(float4), size_t(4) << 20}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        void* kept = nullptr;
        void* freed = nullptr;
        ASSERT_EQ(cudaMalloc(&kept, bytes), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&freed, bytes), cudaSuccess);
        ASSERT_EQ(cudaFree(freed), cudaSuccess);
        EXPECT_GE(ct::spareBytes(), bytes);
        ct::resetCounters();
        void* again = nullptr;
        ASSERT_EQ(cudaMalloc(&again, bytes), cudaSuccess);
        EXPECT_EQ(ct::newLargeBlocks(), 0) << "the spare was not handed out again";
        ASSERT_EQ(cudaFree(again), cudaSuccess);
        ASSERT_EQ(cudaFree(kept), cudaSuccess);
        EXPECT_EQ(ct::deviceMemoryInUse(), 0u);
        EXPECT_EQ(ct::spareBytes(), 0u);
    }
}

// The address space is used up (RLIMIT_AS, or strict overcommit) and a
// large render has failed: the spares it left hold address space that a
// smaller render needs. An allocation the system refuses gives every spare
// back and is tried once more. In a child process, whose address space is
// limited to what it holds (the spares among it) and a little more.
TEST_F(DeviceTest, AllocationTheSystemRefusesTakesTheSparesPlace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process when the system refuses memory";
#endif
    constexpr size_t kSpare = size_t(64) << 20;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* inUse = nullptr;  // keeps the spares
        void* blocks[3] = {};
        if (cudaMalloc(&inUse, 16) != cudaSuccess) _exit(2);
        for (void*& block : blocks)
            if (cudaMalloc(&block, kSpare) != cudaSuccess || cudaMemset(block, 1, kSpare) != cudaSuccess)
                _exit(3);
        for (void* block : blocks) cudaFree(block);
        if (ct::spareBytes() != 3 * kSpare) _exit(4);
        std::ifstream status("/proc/self/status");
        std::string line;
        size_t heldKb = 0;
        while (std::getline(status, line))
            if (line.compare(0, 7, "VmSize:") == 0) heldKb = std::stoul(line.substr(7));
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = (heldKb << 10) + (size_t(16) << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
        void* smaller = nullptr;
        const cudaError_t error = cudaMalloc(&smaller, kSpare / 2);
        _exit(error == cudaSuccess && ct::spareBytes() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A host renders one instance at several frame sizes in turn: each size keeps
// its pipeline buffers while it is rendered, and every frame allocates and
// frees its staging arrays. The buffers of the size left behind, freed at the
// change, fill the spares (512 MiB at most). From the second frame of a size
// on, every block must still come from the spares, so the old size's spares
// make way; and once a size has been rendered for some dozens of frames (64
// frees of large blocks), the spares of the others have gone back to the
// system.
TEST_F(DeviceTest, AfterAChangeOfFrameSizeFramesTakeNoNewBlocks) {
    constexpr size_t kSpareLimit = size_t(512) << 20;
    constexpr int kStagingArrays = 2;
    constexpr int kFramesPerSize = 40;
    struct FrameSize {
        int width, height;
        size_t bytes() const { return size_t(width) * height * sizeof(float4); }
    };
    const FrameSize large{2048, 2048};  // 64 MiB of float4
    const FrameSize sizes[] = {large, {2048, 1024}, large};
    // With the staging arrays, the large size's blocks alone fill the spares.
    const int pipelineBuffers = int(kSpareLimit / large.bytes()) - kStagingArrays;

    std::vector<void*> pipeline;
    for (const FrameSize& size : sizes) {
        for (void* buffer : pipeline) ASSERT_EQ(cudaFree(buffer), cudaSuccess);
        pipeline.assign(pipelineBuffers, nullptr);
        for (void*& buffer : pipeline) ASSERT_EQ(cudaMalloc(&buffer, size.bytes()), cudaSuccess);
        for (int frame = 0; frame < kFramesPerSize; ++frame) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", frame " +
                         std::to_string(frame + 1));
            ct::resetCounters();
            cudaArray_t staging[kStagingArrays] = {};
            for (cudaArray_t& array : staging) array = makeArray(size.width, size.height, {});
            for (cudaArray_t array : staging) ASSERT_EQ(cudaFreeArray(array), cudaSuccess);
            if (frame > 0) {
                EXPECT_EQ(ct::newLargeBlocks(), 0);
            }
            EXPECT_LE(ct::spareBytes(), kSpareLimit);
        }
        EXPECT_EQ(ct::spareBytes(), kStagingArrays * size.bytes())
            << "spares other than this size's staging arrays after " << kFramesPerSize << " frames of "
            << size.width << "x" << size.height;
    }
    for (void* buffer : pipeline) ASSERT_EQ(cudaFree(buffer), cudaSuccess);
}

namespace {

__global__ void fillKernel(float* out, size_t count, float value) {
    const size_t i = size_t(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < count) out[i] = value;
}

// Pages of [data, data + bytes) that are in memory; unused where blocks
// are not mapped.
[[maybe_unused]] size_t residentPages(const void* data, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(data) / page * page;
    const size_t pages = (reinterpret_cast<uintptr_t>(data) + bytes - first + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void*>(first), pages * page, in.data()) != 0) return SIZE_MAX;
    size_t count = 0;
    for (unsigned char c : in) count += c & 1;
    return count;
}

}  // namespace

// A clear to zero of a large buffer that nothing has written since its pages
// came from the system has nothing to do, and leaves the pages out of memory;
// whatever wrote the buffer first (a copy, a kernel, an earlier life as a
// freed block, a clear to another value) makes the clear a real one.
TEST_F(DeviceTest, ClearingMemoryNothingWroteTouchesNoPage) {
    const size_t count = size_t(1) << 20;  // 4 MiB of floats
    const size_t bytes = count * sizeof(float);
    struct Case {
        const char* what;
        std::function<void(float*)> write;  // between the allocation and the clear
    };
    const std::vector<float> ones(count, 1.0f);
    const Case cases[] = {
        {"nothing", [](float*) {}},
        {"a copy",
         [&](float* d) {
             ASSERT_EQ(cudaMemcpyAsync(d, ones.data(), bytes, cudaMemcpyHostToDevice, nullptr), cudaSuccess);
         }},
        {"a kernel",
         [&](float* d) {
             ASSERT_EQ(va::launchKernel<fillKernel>(dim3(unsigned(count / 256)), dim3(256), 0, nullptr, d,
                                                    count, 2.0f),
                       cudaSuccess);
         }},
        {"a clear to another value", [&](float* d) { ASSERT_EQ(cudaMemset(d, 0x7f, bytes), cudaSuccess); }},
    };
    for (bool deferred : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (deferred ? ", deferred" : ""));
            ct::resetDevice();  // no spare block from an earlier case
            ct::setDeferred(deferred);
            float* d = nullptr;
            ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&d), bytes), cudaSuccess);
            c.write(d);
            ASSERT_EQ(cudaMemset(d, 0, bytes), cudaSuccess);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
#if !defined(__SANITIZE_ADDRESS__)  // its blocks come from the guarded C library
            if (std::string(c.what) == "nothing") {
                EXPECT_EQ(residentPages(d, bytes), 0u);
            }
#endif
            std::vector<float> back(count, -1.0f);
            ASSERT_EQ(cudaMemcpyAsync(back.data(), d, bytes, cudaMemcpyDeviceToHost, nullptr), cudaSuccess);
            EXPECT_EQ(std::count(back.begin(), back.end(), 0.0f), std::ptrdiff_t(count));
            // Freed, the written block comes back for the next buffer of its
            // size: a clear of that one is a real one too.
            std::fill(back.begin(), back.end(), 3.0f);
            ASSERT_EQ(cudaMemcpyAsync(d, back.data(), bytes, cudaMemcpyHostToDevice, nullptr), cudaSuccess);
            ASSERT_EQ(cudaFree(d), cudaSuccess);
            float* again = nullptr;
            ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&again), bytes), cudaSuccess);
            ASSERT_EQ(cudaMemset(again, 0, bytes), cudaSuccess);
            ASSERT_EQ(cudaMemcpyAsync(back.data(), again, bytes, cudaMemcpyDeviceToHost, nullptr),
                      cudaSuccess);
            EXPECT_EQ(std::count(back.begin(), back.end(), 0.0f), std::ptrdiff_t(count));
            ASSERT_EQ(cudaFree(again), cudaSuccess);
        }
    }
    ct::setDeferred(false);
}

// CUDA promises cudaMalloc 256-byte alignment only. Under the switch the
// runtime hands out exactly that, so a pitch-2D view over such memory is
// refused as on a GPU; pitched allocations keep the texture alignment, and
// the memory behaves as any other.
TEST_F(DeviceTest, MinimalAlignmentGivesPointersThatNoPitchTextureTakes) {
    ct::setMinimalAlignment(true);
    ct::setFillNewMemoryWithNaN(true);
    const size_t bytes = 4 * 32;  // four rows of two float4, pitch 32
    float* device = nullptr;
    float* managed = nullptr;
    void* pitched = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), bytes), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&managed), bytes), cudaSuccess);
    ASSERT_EQ(cudaMallocPitch(&pitched, &pitch, 32, 4), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(device) % 512, 256u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(managed) % 512, 256u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pitched) % 512, 0u);
    EXPECT_EQ(ct::deviceMemoryInUse(), 2 * bytes + pitch * 4);
    EXPECT_TRUE(std::isnan(managed[0]) && std::isnan(managed[bytes / sizeof(float) - 1]));

    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypePitch2D;
    resource.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
    resource.res.pitch2D.width = 2;
    resource.res.pitch2D.height = 4;
    resource.res.pitch2D.pitchInBytes = 32;
    const cudaTextureDesc sampling = textureDesc(cudaAddressModeClamp, cudaFilterModeLinear, true);
    cudaTextureObject_t texture = 0;
    resource.res.pitch2D.devPtr = device;
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, nullptr), cudaErrorInvalidValue);
    resource.res.pitch2D.devPtr = pitched;
    ASSERT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, nullptr), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(texture), cudaSuccess);

    cudaPointerAttributes attributes{};
    ASSERT_EQ(cudaPointerGetAttributes(&attributes, device + bytes / sizeof(float) - 1), cudaSuccess);
    EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
    EXPECT_EQ(cudaFree(pitched), cudaSuccess);
    EXPECT_EQ(ct::deviceMemoryInUse(), 0u);
    cudaGetLastError();
}

// Arrays beyond the extents of compute capability 7.5 are refused before any
// memory is taken; at the extents they are made.
TEST_F(DeviceTest, ArraysBeyondTheDeviceExtentsAreRefused) {
    const cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
    const struct {
        size_t width, height;
        unsigned int flags;
        cudaError_t expected;
    } cases[] = {
        {131072, 1, cudaArrayDefault, cudaSuccess},
        {131073, 1, cudaArrayDefault, cudaErrorInvalidValue},
        {1, 65536, cudaArrayDefault, cudaSuccess},
        {1, 65537, cudaArrayDefault, cudaErrorInvalidValue},
        {131072, 1, cudaArraySurfaceLoadStore, cudaSuccess},
        {131073, 1, cudaArraySurfaceLoadStore, cudaErrorInvalidValue},
        {1, 65536, cudaArraySurfaceLoadStore, cudaSuccess},
        {1, 65537, cudaArraySurfaceLoadStore, cudaErrorInvalidValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " flags " +
                     std::to_string(c.flags));
        cudaArray_t array = nullptr;
        EXPECT_EQ(cudaMallocArray(&array, &format, c.width, c.height, c.flags), c.expected);
        EXPECT_EQ(ct::deviceMemoryInUse(), c.expected == cudaSuccess ? c.width * c.height * 16 : 0u);
        EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    }
    cudaGetLastError();
}
