// Freed large blocks kept for the next allocation of their size.
//
// A render that allocates and frees frame-sized arrays every frame then reuses
// pages instead of faulting fresh ones in. The spares are bounded in bytes,
// and they make way least recently freed first: after a change of frame size
// the new size's blocks push out the old size's, so that from its second frame
// on the new size is served from spares. A spare that many later frees have
// passed by is given back too, so that a size no longer asked for does not
// hold memory for as long as the process runs.
//
// Bookkeeping only: the caller maps, poisons and unmaps the blocks, and
// guards the object with its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <vector>

namespace cudacpu {

class SpareBlocks {
  public:
    // The bytes the spares hold at most.
    static constexpr size_t kLimit = size_t(512) << 20;
    // A spare that this many later frees have passed by goes back, at the
    // last of them. A frame frees a few large blocks, so this is some
    // dozens of frames of another size.
    static constexpr uint64_t kLifetime = 64;

    struct Block {
        void* data = nullptr;
        size_t bytes = 0;
    };

    // The spare of exactly `bytes` that was freed last (its pages the most
    // likely to be in the caches), taken out of the spares; null when there
    // is none.
    void* take(size_t bytes) {
        const auto sized = bySize.equal_range(bytes);
        if (sized.first == sized.second) return nullptr;
        const auto last = std::prev(sized.second);
        void* data = last->second->block.data;
        byAge.erase(last->second);
        bySize.erase(last);
        held -= bytes;
        return data;
    }

    // Keeps a freed block as a spare. Appends to *giveBack the spares that
    // make room for it (least recently freed first) or have waited too long,
    // and the block itself when it is larger than the limit.
    void keep(const Block& block, std::vector<Block>* giveBack) {
        ++frees;
        while (!byAge.empty() && frees - byAge.front().freedAt >= kLifetime) dropOldest(giveBack);
        if (block.bytes > kLimit) {
            giveBack->push_back(block);
            return;
        }
        while (block.bytes > kLimit - held) dropOldest(giveBack);
        byAge.push_back(Spare{block, frees});
        // Among equal sizes a multimap inserts last, so each size's entries
        // stay in the order of byAge.
        bySize.emplace(block.bytes, std::prev(byAge.end()));
        held += block.bytes;
    }

    // Appends every spare to *giveBack, leaving none.
    void clear(std::vector<Block>* giveBack) {
        for (const Spare& spare : byAge) giveBack->push_back(spare.block);
        byAge.clear();
        bySize.clear();
        held = 0;
    }

    size_t bytes() const { return held; }

  private:
    struct Spare {
        Block block;
        uint64_t freedAt = 0;  // the value of `frees` when it was kept
    };
    using Spares = std::list<Spare>;

    // The least recently freed spare is the first of its size in bySize.
    void dropOldest(std::vector<Block>* giveBack) {
        const Block oldest = byAge.front().block;
        bySize.erase(bySize.lower_bound(oldest.bytes));
        byAge.pop_front();
        held -= oldest.bytes;
        giveBack->push_back(oldest);
    }

    Spares byAge;                                    // least recently freed first
    std::multimap<size_t, Spares::iterator> bySize;  // each size's in the order of byAge
    size_t held = 0;                                 // bytes of the spares
    uint64_t frees = 0;                              // blocks offered to keep() so far
};

}  // namespace cudacpu
