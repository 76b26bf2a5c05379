// Texture sampling and surface addressing of the CPU device runtime, inline so
// that kernels compiled as C++ fetch without a call into the runtime library.
//
// The runtime library samples through these very functions (its general path),
// so a fetch gives the same bits whether a kernel takes the inline path or the
// library's. They rely on the project's floating-point settings: ISO C++ mode,
// so no contraction into fused multiply-adds, and no fast-math.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cudacpu/RuntimeTypes.h"
#include "cudacpu/VectorTypes.h"

namespace cudacpu {
namespace detail {

// What a texture or surface object reads and writes, as resolved from its handle.
struct ObjectView {
    unsigned char* base;
    size_t pitch;       // bytes from one row to the next
    int width, height;  // texels / elements
    int elementSize;    // bytes per texel / element
    bool normalized;    // texture coordinates in [0, 1) rather than texels
    bool clamped;       // both axes clamp: the inline fetch path applies
    cudaTextureAddressMode address[2];
    cudaTextureFilterMode filter;
    float border[4];
};

// floor() as an integer, defined for every float (NaN reads as 0, huge values
// saturate). Casts instead of std::floor: the baseline x86-64 target has no
// rounding instruction, and this runs for every sample.
inline long long floorIndex(float v) {
    if (!(v == v)) return 0;
    if (v < -1.0e9f) return -1000000000LL;
    if (v > 1.0e9f) return 1000000000LL;
    long long i = static_cast<long long>(v);
    return (v < float(i)) ? i - 1 : i;
}

// The fractional part of v above floor(v), rounded to 8 fractional bits, as the
// hardware keeps the weights of linear filtering.
inline float quantisedFraction(float v, long long floorOfV) {
    if (!(v == v) || v < -1.0e9f || v > 1.0e9f) return 0.0f;
    float fraction = v - float(floorOfV);
    return float(static_cast<int>(fraction * 256.0f + 0.5f)) / 256.0f;
}

inline long long clampTexel(long long i, int n) {
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

// Texel index along one axis after addressing; -1 selects the border colour.
// Wrap and mirror apply to normalised coordinates only; otherwise they clamp.
inline long long addressTexel(long long i, int n, cudaTextureAddressMode mode, bool normalized) {
    if (!normalized && (mode == cudaAddressModeWrap || mode == cudaAddressModeMirror))
        mode = cudaAddressModeClamp;
    switch (mode) {
        case cudaAddressModeWrap: {
            long long m = i % n;
            return m < 0 ? m + n : m;
        }
        case cudaAddressModeMirror: {
            long long period = 2LL * n;
            long long m = i % period;
            if (m < 0) m += period;
            return m < n ? m : period - 1 - m;
        }
        case cudaAddressModeBorder:
            return (i < 0 || i >= n) ? -1 : i;
        default:
            return clampTexel(i, n);
    }
}

// Four float channels in one SSE register (GCC vector extension): each lane
// computes exactly as scalar float arithmetic does.
typedef float Lanes __attribute__((vector_size(16)));
typedef int LaneMask __attribute__((vector_size(16)));

// Adds weight times `texel` to `out`. A zero weight adds nothing, so a NaN or
// infinite neighbour never leaks in. The sum starts at +0 and so is never -0:
// adding +0 for a zero weight leaves its bits as skipping would, without a
// data-dependent branch.
inline void accumulateTexel(Lanes texel, float weight, Lanes& out) {
    const Lanes w = {weight, weight, weight, weight};
    const LaneMask used = w != Lanes{0.0f, 0.0f, 0.0f, 0.0f};
    out += reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(w * texel) & used);
}

// Adds weight times texel (i, j), or the border colour for a negative index.
inline void accumulate(const ObjectView& t, long long i, long long j, float weight, Lanes& out) {
    const float* v = (i < 0 || j < 0)
                         ? t.border
                         : reinterpret_cast<const float*>(t.base + size_t(j) * t.pitch) + size_t(i) * 4;
    Lanes texel;
    std::memcpy(&texel, v, sizeof texel);
    accumulateTexel(texel, weight, out);
}

// One float4 sample at (x, y) by the general rules: texel coordinates, or
// texture coordinates when the object normalises them.
inline float4 fetchFloat4(const ObjectView& t, float x, float y) {
    const bool n = t.normalized;
    if (n) {
        x *= float(t.width);
        y *= float(t.height);
    }
    Lanes out = {0.0f, 0.0f, 0.0f, 0.0f};
    if (t.filter == cudaFilterModePoint) {
        long long i = addressTexel(floorIndex(x), t.width, t.address[0], n);
        long long j = addressTexel(floorIndex(y), t.height, t.address[1], n);
        accumulate(t, i, j, 1.0f, out);
    } else {
        // Linear filtering: texel centres sit at half-integer coordinates.
        float xb = x - 0.5f, yb = y - 0.5f;
        long long i0 = floorIndex(xb), j0 = floorIndex(yb);
        const float a = quantisedFraction(xb, i0), b = quantisedFraction(yb, j0);
        long long ia = addressTexel(i0, t.width, t.address[0], n);
        long long ib = addressTexel(i0 + 1, t.width, t.address[0], n);
        long long ja = addressTexel(j0, t.height, t.address[1], n);
        long long jb = addressTexel(j0 + 1, t.height, t.address[1], n);
        accumulate(t, ia, ja, (1.0f - a) * (1.0f - b), out);
        accumulate(t, ib, ja, a * (1.0f - b), out);
        accumulate(t, ia, jb, (1.0f - a) * b, out);
        accumulate(t, ib, jb, a * b, out);
    }
    return float4{out[0], out[1], out[2], out[3]};
}

// floorIndex and quantisedFraction of v along an axis of n texels (n >= 1),
// clamped: texel index `first` = clamp(floor(v)), `second` = clamp(floor(v) + 1),
// and the weight of the second, exactly as the general forms give them.
inline void clampedAxis(float v, int n, int& first, int& second, float& weight) {
    const long long floorOfV = floorIndex(v);
    weight = quantisedFraction(v, floorOfV);
    first = int(clampTexel(floorOfV, n));
    second = int(clampTexel(floorOfV + 1, n));
}

// Both axes of a sample at once, lanes {x, y}: clampedAxis(x, width) and
// clampedAxis(y, height) as packed arithmetic. Lane by lane it computes what
// the scalar forms compute; coordinates beyond +-1e9 or NaN, where those
// saturate, take the scalar forms. Within that range 32-bit integers hold every
// floor, and the conversions truncate as the scalar casts do.
struct ClampedAxes {
    int first[2], second[2];
    float weight[2];
};
inline ClampedAxes clampedAxes(const ObjectView& t, float x, float y) {
    ClampedAxes r;
    const Lanes v = {x, y, 0.0f, 0.0f};
    const LaneMask magnitude = reinterpret_cast<LaneMask>(v) & 0x7fffffff;
    const LaneMask ordinary = reinterpret_cast<Lanes>(magnitude) <= 1.0e9f;  // false for NaN
    if (__builtin_expect(!(ordinary[0] & ordinary[1]), 0)) {
        clampedAxis(x, t.width, r.first[0], r.second[0], r.weight[0]);
        clampedAxis(y, t.height, r.first[1], r.second[1], r.weight[1]);
        return r;
    }
    LaneMask i = __builtin_convertvector(v, LaneMask);
    i += v < __builtin_convertvector(i, Lanes);  // -1 where truncation rounded up
    const Lanes fraction = v - __builtin_convertvector(i, Lanes);
    const Lanes weight =
        __builtin_convertvector(__builtin_convertvector(fraction * 256.0f + 0.5f, LaneMask), Lanes) / 256.0f;
    const LaneMask last = {t.width - 1, t.height - 1, 0, 0};
    auto clamp = [&](LaneMask k) {
        k = k < 0 ? LaneMask{0, 0, 0, 0} : k;
        return k > last ? last : k;
    };
    const LaneMask first = clamp(i), second = clamp(i + 1);
    r.first[0] = first[0];
    r.first[1] = first[1];
    r.second[0] = second[0];
    r.second[1] = second[1];
    r.weight[0] = weight[0];
    r.weight[1] = weight[1];
    return r;
}

inline Lanes clampedTexel(const ObjectView& t, int i, int j) {
    Lanes texel;
    std::memcpy(&texel, t.base + size_t(j) * t.pitch + size_t(i) * 16, sizeof texel);
    return texel;
}

// The sample of fetchFloat4 for an object whose axes both clamp (view.clamped),
// without the general addressing; the same bits for every coordinate.
inline float4 fetchClampedFloat4(const ObjectView& t, float x, float y) {
    if (t.normalized) {
        x *= float(t.width);
        y *= float(t.height);
    }
    Lanes out = {0.0f, 0.0f, 0.0f, 0.0f};
    if (t.filter == cudaFilterModePoint) {
        const ClampedAxes c = clampedAxes(t, x, y);
        accumulateTexel(clampedTexel(t, c.first[0], c.first[1]), 1.0f, out);
    } else {
        const ClampedAxes c = clampedAxes(t, x - 0.5f, y - 0.5f);
        const int ia = c.first[0], ib = c.second[0], ja = c.first[1], jb = c.second[1];
        const float a = c.weight[0], b = c.weight[1];
        accumulateTexel(clampedTexel(t, ia, ja), (1.0f - a) * (1.0f - b), out);
        accumulateTexel(clampedTexel(t, ib, ja), a * (1.0f - b), out);
        accumulateTexel(clampedTexel(t, ia, jb), (1.0f - a) * b, out);
        accumulateTexel(clampedTexel(t, ib, jb), a * b, out);
    }
    return float4{out[0], out[1], out[2], out[3]};
}

// The element that a surface access of `size` bytes at byte column x, row y
// reaches after the boundary mode, or null when the access is dropped (zero
// mode) or faults; `fault` then holds the error (cudaSuccess when dropped).
inline unsigned char* surfaceElement(const ObjectView& s, size_t size, int x, int y,
                                     cudaSurfaceBoundaryMode mode, cudaError_t& fault) {
    fault = cudaSuccess;
    if (size == 0 || size > 16 || x % int(size) != 0) {
        fault = cudaErrorMisalignedAddress;
        return nullptr;
    }
    const long long rowBytes = (long long)s.width * s.elementSize;
    const bool inside = x >= 0 && (long long)x + (long long)size <= rowBytes && y >= 0 && y < s.height;
    if (!inside) {
        if (mode == cudaBoundaryModeZero) return nullptr;
        if (mode != cudaBoundaryModeClamp) {
            fault = cudaErrorLaunchFailure;
            return nullptr;
        }
        if ((long long)size > rowBytes) return nullptr;
        const long long maxX = (rowBytes - (long long)size) / (long long)size * (long long)size;
        x = int(x < 0 ? 0 : (x > maxX ? maxX : x));
        y = y < 0 ? 0 : (y >= s.height ? s.height - 1 : y);
    }
    return s.base + size_t(y) * s.pitch + size_t(x);
}

}  // namespace detail
}  // namespace cudacpu
