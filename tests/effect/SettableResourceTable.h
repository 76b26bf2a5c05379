#pragma once

// The resource table of the test programs that exercise the loader with
// tables of their own making (bytes that do not decode, absurd metadata,
// more resources than a record holds): linked in place of a definition's
// generated table, it holds no compiled-in entry and looks keys up in the
// table a test sets.

#include <cstddef>

#include "effect/EmbeddedResources.h"

// Looks keys up in `table` (count entries) from now on; null, 0: no entry.
// The table must outlive its use. Not thread-safe: set it between renders.
void setEmbeddedResourcesForTesting(const EmbeddedResource* table, size_t count);
