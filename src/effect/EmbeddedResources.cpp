/*
 * Finds an image resource by key with a linear search; without a table set for testing, each
 * lookup gives null.
 */
#include "effect/EmbeddedResources.h"

#include <atomic>
#include <cstring>

const size_t EMBEDDED_RESOURCE_COUNT = 0;

namespace {

// The shipped table is empty; tests swap in their own.
std::atomic<const EmbeddedResource*> testEntries{nullptr};
std::atomic<size_t> testCount{0};

}  // namespace

const EmbeddedResource* findEmbeddedResource(const char* key) {
    if (!key) return nullptr;
    const EmbeddedResource* entries = testEntries.load();
    const size_t count = entries ? testCount.load() : EMBEDDED_RESOURCE_COUNT;
    for (size_t i = 0; entries && i < count; ++i)
        if (entries[i].key && std::strcmp(entries[i].key, key) == 0) return &entries[i];
    return nullptr;
}

void setEmbeddedResourcesForTesting(const EmbeddedResource* table, size_t count) {
    // Stored before the pointer, which findEmbeddedResource loads first: a lookup that sees the
    // new table also sees its count.
    testCount.store(count);
    testEntries.store(table);
}
