#pragma once

// The table of image resources compiled into the plug-in: EXR files by
// lookup key (the resource's file name up to its last '.'). The shipped
// plug-in carries an empty table.

#include <cstddef>
#include <cstdint>

struct EmbeddedResource {
    const char* key;            // the lookup key; not read by the loader
    const unsigned char* data;  // the stored EXR file
    size_t size;                // bytes of data
    int32_t width;              // metadata of the image, only logged
    int32_t height;
    int32_t channels;
};

extern const size_t EMBEDDED_RESOURCE_COUNT;

// The record stored under key, or null.
const EmbeddedResource* findEmbeddedResource(const char* key);

// Tests only: look keys up in another table (null, 0: the compiled-in one).
// The table must outlive its use.
void setEmbeddedResourcesForTesting(const EmbeddedResource* table, size_t count);
