#pragma once

// The table of image resources compiled into the plug-in module: EXR files by
// lookup key (the resource's file name up to its last '.'). The table is the
// module's, not the core's: the build generates it from the EXR files that
// the module's definition names in its <resources> section (cmake/
// EmbedResources.cpp, through va_add_definition_library), and links it with
// the definition's text. The shipped definition names none, so the shipped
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

// Entries of the module's table.
extern const size_t EMBEDDED_RESOURCE_COUNT;

// The record stored under key, or null (also for a null key). The table is
// constant: any thread may read it.
const EmbeddedResource* findEmbeddedResource(const char* key);
