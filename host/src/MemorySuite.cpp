// The memory suite: plain aligned host memory. The live-block count of the
// handle's host is kept when the handle is an effect; blocks allocated with a
// null handle are not counted.
#include <cstdlib>

#include "Suites.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/Host.h"

namespace ofxhost {

namespace {

// A header in front of every block remembers the host that counted it.
struct BlockHeader {
    Host* host;
    void* pad;  // keeps the payload 16-byte aligned
};

OfxStatus memoryAlloc(void* handle, size_t nBytes, void** out) {
    if (!out) return kOfxStatErrBadHandle;
    void* raw = std::malloc(sizeof(BlockHeader) + (nBytes ? nBytes : 1));
    if (!raw) return kOfxStatErrMemory;
    EffectNode* node = handle ? EffectNode::fromHandle(handle) : nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->host = node ? &node->host() : nullptr;
    if (header->host) ++header->host->liveMemoryBlocks;
    *out = header + 1;
    return kOfxStatOK;
}

OfxStatus memoryFree(void* data) {
    if (!data) return kOfxStatErrBadHandle;
    BlockHeader* header = static_cast<BlockHeader*>(data) - 1;
    if (header->host) --header->host->liveMemoryBlocks;
    std::free(header);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kSuite = {memoryAlloc, memoryFree};

}  // namespace

const OfxMemorySuiteV1* memorySuite() {
    return &kSuite;
}

}  // namespace ofxhost
