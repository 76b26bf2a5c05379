// The destructor releases every device object the instance holds.

#include "InstanceTestSupport.h"
#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"
#endif

// Fills the members that the render road fills, with live objects of the
// device runtime, as a render of each kind would leave them.
class GenericEffectTestAccess {
  public:
    // hostPixels: device memory standing for a host's image, which a
    // zero-copy view borrows; the caller frees it.
    static void fillDeviceMembers(GenericEffect& effect, void* hostPixels) {
        effect.textureCache["Source"] = arrayTexture();
        GenericEffect::TextureCache view;
        view.texObj = pitchTexture(hostPixels);
        view.linear = true;
        view.platform = "cuda";
        effect.textureCache["Matte"] = view;
        effect.blackTexture = arrayTexture();
        effect.whiteTexture = arrayTexture();
        effect.transparentTexture = arrayTexture();
        effect.defaultTexturesCreated = true;

        GenericEffect::BundledResourceCache resource;
        const GenericEffect::TextureCache staged = arrayTexture();
        resource.array = staged.array;
        resource.texObj = staged.texObj;
        effect.resourceTextures.push_back(resource);
        effect.resourcesLoaded = true;

        cudaStreamCreateWithFlags(&effect.pluginStream, cudaStreamNonBlocking);
        effect.ownsPluginStream = true;

        effect.effectOutputBuffer = static_cast<float*>(buffer());
        effect.effectOutputTexture = pitchTexture(effect.effectOutputBuffer);
        for (int i = 0; i < 2; ++i) {
            effect.pipelineOutputBuffers.push_back(buffer());
            effect.pipelineOutputTextures.push_back(pitchTexture(effect.pipelineOutputBuffers.back()));
        }
        effect.accumulationBuffers.push_back(buffer());
        effect.accumulationTextures.push_back(pitchTexture(effect.accumulationBuffers.back()));
        effect.accumulationNames.push_back("trail");
        effect.deviceBufferPointers = {buffer(), nullptr};
        effect.deviceBufferNames = {"points", "unallocated"};

        effect.bufferPool[effect.effectOutputBuffer].manager = std::make_unique<RenderBufferManager>();
    }

    static void* buffer() {
        void* pointer = nullptr;
        cudaMalloc(&pointer, 4 * 4 * 16);
        return pointer;
    }

  private:
    static cudaTextureDesc textureDesc() {
        cudaTextureDesc desc{};
        desc.addressMode[0] = desc.addressMode[1] = cudaAddressModeClamp;
        desc.filterMode = cudaFilterModeLinear;
        desc.readMode = cudaReadModeElementType;
        desc.normalizedCoords = 1;
        return desc;
    }

    static cudaTextureObject_t pitchTexture(void* pixels) {
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypePitch2D;
        resource.res.pitch2D.devPtr = pixels;
        resource.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
        resource.res.pitch2D.width = 2;
        resource.res.pitch2D.height = 2;
        resource.res.pitch2D.pitchInBytes = 64;
        const cudaTextureDesc desc = textureDesc();
        cudaTextureObject_t texture = 0;
        cudaCreateTextureObject(&texture, &resource, &desc, nullptr);
        return texture;
    }

    static GenericEffect::TextureCache arrayTexture() {
        GenericEffect::TextureCache cache;
        const cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
        cudaMallocArray(&cache.array, &format, 1, 1, 0);
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = cache.array;
        const cudaTextureDesc desc = textureDesc();
        cudaCreateTextureObject(&cache.texObj, &resource, &desc, nullptr);
        cache.width = cache.height = 1;
        cache.platform = "cuda";
        return cache;
    }
};

namespace instancetest {
namespace {

#ifdef VA_HAVE_CUDACPU_TESTING
using cudacpu::testing::liveObjects;
using cudacpu::testing::ObjectKind;

using DestructionTest = InstanceTest;

TEST_F(DestructionTest, ReleasesEveryDeviceObject) {
    const size_t before = cudacpu::testing::liveObjectsTotal();
    GenericEffect& effect = createEffect(definitionText(R"(<source name="Source"/>)", ""),
                                         kOfxImageEffectContextFilter, {"Source", "Output"}, {});
    void* hostImage = GenericEffectTestAccess::buffer();
    GenericEffectTestAccess::fillDeviceMembers(effect, hostImage);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // 5 arrays with a texture each; 5 textures over linear memory (one a view
    // of the host image); 5 buffers of the instance and the host image; the stream
    EXPECT_EQ(liveObjects(ObjectKind::Array), 5u);
    EXPECT_EQ(liveObjects(ObjectKind::Texture), 10u);
    EXPECT_EQ(liveObjects(ObjectKind::DeviceMemory), 6u);
    EXPECT_EQ(liveObjects(ObjectKind::Stream), 1u);
    newLog();

    destroyEffect();
    EXPECT_EQ(cudacpu::testing::liveObjectsTotal(), before + 1);  // the view borrowed the host image
    cudaFree(hostImage);
    EXPECT_EQ(cudacpu::testing::liveObjectsTotal(), before);
    const std::string log = newLog();
    const char* const inOrder[] = {
        "[DEBUG] 🔴 GenericEffect destructor START\n",
        "[DEBUG] cleanupTextures: 2 cached\n",
        "[DEBUG] Freed cudaArray for 'Source'\n",
        "[DEBUG] Freeing 1 bundled resources\n",
        "[DEBUG] Released cached effectOutput CUDA linear buffer\n",
        "[DEBUG] Released 2 cached pipeline CUDA linear buffers\n",
        "[DEBUG] Released 1 accumulation buffer(s)\n",
        "[DEBUG] Released 2 device buffer(s) (CUDA)\n",
        "[DEBUG] Destroyed plugin-owned CUDA stream\n",
        "[DEBUG] 🔴 GenericEffect destroyed\n",
    };
    size_t at = 0;
    for (const char* line : inOrder) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(contains(log, "[DEBUG] No cudaArray to free for 'Matte' (zero-copy linear texture)\n"))
        << log;
    EXPECT_FALSE(contains(log, "[ERROR]")) << log;
}
#endif

}  // namespace
}  // namespace instancetest
