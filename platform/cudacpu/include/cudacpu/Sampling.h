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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cudacpu {
namespace detail {

// What a texture or surface object reads and writes, as resolved from its handle.
struct ObjectView {
    unsigned char* base;
    size_t pitch;        // bytes from one row to the next
    int width, height;   // texels / elements
    int elementSize;     // bytes per texel / element
    long long rowBytes;  // width * elementSize
    bool live;           // resolved from a live object (a zero view is not)
    bool normalized;     // texture coordinates in [0, 1) rather than texels
    bool clamped;        // both axes clamp: the inline fetch path applies
    float extent[4];     // {width, height, 0, 0} as floats: scales normalised coordinates
    float last[4];       // {width - 1, height - 1, 0, 0}: the last texel on each axis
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

#if defined(__SSE2__)

// The sample of fetchFloat4 for an object whose axes both clamp (view.clamped),
// both axes at once in SSE lanes {x, y}. Lane by lane it computes what the
// general form computes, to the bit:
//  - coordinates within +-1e9 (NaN excluded) have their floor in 32 bits, and
//    the conversions truncate as the scalar casts do; others take the scalar
//    forms, which saturate;
//  - floor(v) is exact as a float (every float beyond 2^23 is an integer), and
//    clamping it in floats gives the clamped index: the bounds are small
//    integers, and floors too large to be exact lie beyond them all the same;
//  - dividing by 256 and multiplying by 1/256 round alike (a power of two);
//  - the four weights are the same products, and the texels are added in the
//    same order.
inline float4 fetchClampedFloat4(const ObjectView& t, float x, float y) {
    // Only lanes x and y matter: constants {c, c, 0, 0} load whole from memory
    // where splatting a scalar would take two instructions.
    auto pair = [](float c) { return _mm_setr_ps(c, c, 0.0f, 0.0f); };
    const __m128 zero = _mm_setzero_ps(), one = pair(1.0f);
    __m128 v = _mm_setr_ps(x, y, 0.0f, 0.0f);
    if (t.normalized) v = _mm_mul_ps(v, _mm_loadu_ps(t.extent));
    const bool linear = t.filter != cudaFilterModePoint;
    if (linear) v = _mm_sub_ps(v, pair(0.5f));  // texel centres sit at half-integers

    int ia, ib, ja, jb;
    __m128 weight;  // lanes {a, b}: the weights of texels ib and jb
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_setr_epi32(0x7fffffff, 0x7fffffff, 0, 0)));
    if (__builtin_expect((_mm_movemask_ps(_mm_cmple_ps(magnitude, pair(1.0e9f))) & 3) == 3, 1)) {
        const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
        const __m128 floorOfV = _mm_sub_ps(truncated, _mm_and_ps(one, _mm_cmplt_ps(v, truncated)));
        const __m128 fraction = _mm_sub_ps(v, floorOfV);
        weight = _mm_mul_ps(
            _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(fraction, pair(256.0f)), pair(0.5f)))),
            pair(1.0f / 256.0f));
        const __m128 last = _mm_loadu_ps(t.last);
        const __m128i first = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(floorOfV, zero), last));
        const __m128i second =
            _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_add_ps(floorOfV, one), zero), last));
        ia = _mm_cvtsi128_si32(first);
        ja = _mm_cvtsi128_si32(_mm_shuffle_epi32(first, 1));
        ib = _mm_cvtsi128_si32(second);
        jb = _mm_cvtsi128_si32(_mm_shuffle_epi32(second, 1));
    } else {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        float a, b;
        clampedAxis(lanes[0], t.width, ia, ib, a);
        clampedAxis(lanes[1], t.height, ja, jb, b);
        weight = _mm_setr_ps(a, b, 0.0f, 0.0f);
    }

    const unsigned char* rowA = t.base + size_t(ja) * t.pitch;
    auto texel = [](const unsigned char* row, int i) {
        return _mm_loadu_ps(reinterpret_cast<const float*>(row + size_t(i) * 16));
    };
    // A zero weight adds +0 (see accumulateTexel).
    auto term = [](__m128 texel, __m128 w) {
        return _mm_and_ps(_mm_mul_ps(w, texel), _mm_cmpneq_ps(w, _mm_setzero_ps()));
    };
    auto result = [](__m128 out) {
        float4 r;
        std::memcpy(&r, &out, sizeof r);
        return r;
    };
    if (!linear) return result(_mm_add_ps(zero, term(texel(rowA, ia), _mm_set1_ps(1.0f))));
    const unsigned char* rowB = t.base + size_t(jb) * t.pitch;
    // {1 - a, a, 1 - b, b}, then the products {(1 - a)(1 - b), a(1 - b), (1 - a)b, ab}.
    const __m128 pairs = _mm_unpacklo_ps(_mm_sub_ps(one, weight), weight);
    const __m128 w =
        _mm_mul_ps(_mm_movelh_ps(pairs, pairs), _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(3, 3, 2, 2)));
    const __m128 w00 = _mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 w10 = _mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 w01 = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 w11 = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 t00 = texel(rowA, ia), t10 = texel(rowA, ib), t01 = texel(rowB, ia), t11 = texel(rowB, ib);
    // The plain sum first: a zero weight times a finite texel gives a zero,
    // which leaves the sum (never -0) as adding +0 does. A zero weight times
    // an infinite or NaN texel gives NaN; where any lane is NaN, the masked
    // terms decide.
    __m128 out = _mm_add_ps(zero, _mm_mul_ps(w00, t00));
    out = _mm_add_ps(out, _mm_mul_ps(w10, t10));
    out = _mm_add_ps(out, _mm_mul_ps(w01, t01));
    out = _mm_add_ps(out, _mm_mul_ps(w11, t11));
    if (__builtin_expect(_mm_movemask_ps(_mm_cmpunord_ps(out, out)) != 0, 0)) {
        out = _mm_add_ps(zero, term(t00, w00));
        out = _mm_add_ps(out, term(t10, w10));
        out = _mm_add_ps(out, term(t01, w01));
        out = _mm_add_ps(out, term(t11, w11));
    }
    return result(out);
}

#else

// Without SSE2 the clamped path is the general one.
inline float4 fetchClampedFloat4(const ObjectView& t, float x, float y) {
    return fetchFloat4(t, x, y);
}

#endif

// The element that a surface access of `size` bytes at byte column x, row y
// reaches after the boundary mode, or null when the access is dropped (zero
// mode) or faults; `fault` then holds the error (cudaSuccess when dropped).
inline unsigned char* surfaceElement(const ObjectView& s, size_t size, int x, int y,
                                     cudaSurfaceBoundaryMode mode, cudaError_t& fault) {
    fault = cudaSuccess;
    // For an element size that is a power of two (every vector type), the
    // remainder test is a mask test, for negative x as well.
    const bool misaligned = (size & (size - 1)) == 0 ? (x & int(size - 1)) != 0 : x % int(size) != 0;
    if (size == 0 || size > 16 || misaligned) {
        fault = cudaErrorMisalignedAddress;
        return nullptr;
    }
    const long long rowBytes = s.rowBytes;
    // A negative x or y converts to an unsigned value beyond any row or height.
    const bool inside = (unsigned long long)(long long)x + size <= (unsigned long long)rowBytes &&
                        (unsigned)y < (unsigned)s.height;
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
