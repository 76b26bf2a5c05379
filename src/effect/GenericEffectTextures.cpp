// Input, default and resource textures of the instance.

#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

constexpr const char* kPlatformCuda = "cuda";

void destroyTexture(GenericEffect::TextureCache& texture) {
    if (texture.texObj != 0) {
        const cudaError_t error = cudaDestroyTextureObject(texture.texObj);
        if (error != cudaSuccess)
            log().logMessage(LOG_ERROR, "cudaDestroyTextureObject failed: %s", cudaGetErrorString(error));
        texture.texObj = 0;
    }
}

}  // namespace

void GenericEffect::cleanupTextures() {
    std::lock_guard<std::mutex> lock(textureMutex);
    log().logMessage(LOG_DEBUG, "cleanupTextures: %d cached", static_cast<int>(textureCache.size()));
    for (auto& [name, texture] : textureCache) {
        if (texture.platform != kPlatformCuda) continue;
        destroyTexture(texture);
        if (texture.linear) {
            log().logMessage(LOG_DEBUG, "No cudaArray to free for '%s' (zero-copy linear texture)",
                             name.c_str());
        } else if (texture.array) {
            const cudaError_t error = cudaFreeArray(texture.array);
            if (error != cudaSuccess)
                log().logMessage(LOG_ERROR, "cudaFreeArray failed: %s", cudaGetErrorString(error));
            texture.array = nullptr;
            log().logMessage(LOG_DEBUG, "Freed cudaArray for '%s'", name.c_str());
        }
    }
    textureCache.clear();

    if (defaultTexturesCreated && blackTexture.platform == kPlatformCuda) {
        for (TextureCache* texture : {&blackTexture, &whiteTexture, &transparentTexture}) {
            destroyTexture(*texture);
            if (texture->array) {
                cudaFreeArray(texture->array);
                texture->array = nullptr;
            }
        }
        defaultTexturesCreated = false;
    }
}

void GenericEffect::freeBundledResources() {
    if (resourceTextures.empty()) return;
    log().logMessage(LOG_DEBUG, "Freeing %zu bundled resources", resourceTextures.size());
    for (BundledResourceCache& resource : resourceTextures) {
        if (resource.texObj != 0) cudaDestroyTextureObject(resource.texObj);
        if (resource.array) cudaFreeArray(resource.array);
    }
    resourceTextures.clear();
    resourcesLoaded = false;
}
