/*
 * Answers key lookups by a linear scan of a borrowed table, kept in file-level state that stays
 * empty until a test sets it.
 */
#include "SettableResourceTable.h"

#include <cstring>

const size_t EMBEDDED_RESOURCE_COUNT = 0;

namespace {

const EmbeddedResource* entries = nullptr;
size_t entryCount = 0;

}  // namespace

const EmbeddedResource* findEmbeddedResource(const char* key) {
    if (!key) return nullptr;
    for (size_t i = 0; i < entryCount; ++i)
        if (entries[i].key && std::strcmp(entries[i].key, key) == 0) return &entries[i];
    return nullptr;
}

void setEmbeddedResourcesForTesting(const EmbeddedResource* table, size_t count) {
    entries = table;
    // A null table forces the count to 0, so the scan never dereferences it.
    entryCount = table ? count : 0;
}
