// Built-in vector types of device code, with the sizes and alignments that
// device code relies on, and their make_ helpers.
#pragma once

// Plain aggregates of one to four components, each with a layout fixed by its members and, where
// given, an alignment attribute, followed by the grid extent type and the make_ helpers. Texture
// fetches return float4, and the channel descriptor templates are specialised on some of these
// types. Having no constructors, the vector types are left uninitialised by a bare local
// declaration, so a kernel must assign them before reading.
struct char1 {
    signed char x;
};
// Without the attribute the alignment would be 1, that of a single char; with it, a pair can be
// relied on to start at an even address.
struct __attribute__((aligned(2))) char2 {
    signed char x, y;
};
struct char3 {
    signed char x, y, z;
};
struct __attribute__((aligned(4))) char4 {
    signed char x, y, z, w;
};

struct uchar1 {
    unsigned char x;
};
struct __attribute__((aligned(2))) uchar2 {
    unsigned char x, y;
};
struct uchar3 {
    unsigned char x, y, z;
};
struct __attribute__((aligned(4))) uchar4 {
    unsigned char x, y, z, w;
};

struct __attribute__((aligned(2))) short1 {
    short x;
};
struct __attribute__((aligned(4))) short2 {
    short x, y;
};
// Three-component types carry no alignment attribute, so they stay packed: 6 bytes aligned to 2
// here, with no padding fourth element.
struct short3 {
    short x, y, z;
};
struct __attribute__((aligned(8))) short4 {
    short x, y, z, w;
};

struct __attribute__((aligned(2))) ushort1 {
    unsigned short x;
};
struct __attribute__((aligned(4))) ushort2 {
    unsigned short x, y;
};
struct ushort3 {
    unsigned short x, y, z;
};
struct __attribute__((aligned(8))) ushort4 {
    unsigned short x, y, z, w;
};

struct int1 {
    int x;
};
struct __attribute__((aligned(8))) int2 {
    int x, y;
};
struct int3 {
    int x, y, z;
};
struct __attribute__((aligned(16))) int4 {
    int x, y, z, w;
};

struct uint1 {
    unsigned int x;
};
struct __attribute__((aligned(8))) uint2 {
    unsigned int x, y;
};
struct uint3 {
    unsigned int x, y, z;
};
struct __attribute__((aligned(16))) uint4 {
    unsigned int x, y, z, w;
};

struct float1 {
    float x;
};
struct __attribute__((aligned(8))) float2 {
    float x, y;
};
struct float3 {
    float x, y, z;
};
// The component order matters beyond naming: the sampling code copies an SSE register into this
// struct byte for byte, so lanes 0 to 3 become x, y, z and w.
struct __attribute__((aligned(16))) float4 {
    float x, y, z, w;
};

struct double1 {
    double x;
};
struct __attribute__((aligned(16))) double2 {
    double x, y;
};

// These checks stop the build if a layout changes, since buffers are addressed by element size and
// pitch.
static_assert(sizeof(uchar4) == 4 && alignof(uchar4) == 4, "uchar4 layout");
static_assert(sizeof(int2) == 8 && alignof(int2) == 8, "int2 layout");
static_assert(sizeof(float2) == 8 && alignof(float2) == 8, "float2 layout");
// An array of float3 steps by 12 bytes, not 16: element 2 starts at byte 24.
static_assert(sizeof(float3) == 12 && alignof(float3) == 4, "float3 layout");
static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "float4 layout");

// Grid and block extents; unset components are 1.
struct dim3 {
    unsigned int x, y, z;
    // Not explicit, so a plain integer converts where an extent is expected: dim3(8) is {8, 1, 1},
    // which leaves the product of the extents at 8.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    // Together with the constructor from uint3, this lets the two types be passed for each other
    // without a cast.
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

inline char2 make_char2(signed char x, signed char y) {
    return {x, y};
}
inline char4 make_char4(signed char x, signed char y, signed char z, signed char w) {
    return {x, y, z, w};
}
inline uchar2 make_uchar2(unsigned char x, unsigned char y) {
    return {x, y};
}
inline uchar3 make_uchar3(unsigned char x, unsigned char y, unsigned char z) {
    return {x, y, z};
}
// Arguments are converted to unsigned char at the call, modulo 256 for integers: 256 arrives as 0
// and -1 as 255, so clamp before calling.
inline uchar4 make_uchar4(unsigned char x, unsigned char y, unsigned char z, unsigned char w) {
    return {x, y, z, w};
}
inline short2 make_short2(short x, short y) {
    return {x, y};
}
inline ushort2 make_ushort2(unsigned short x, unsigned short y) {
    return {x, y};
}
inline int2 make_int2(int x, int y) {
    return {x, y};
}
inline int3 make_int3(int x, int y, int z) {
    return {x, y, z};
}
inline int4 make_int4(int x, int y, int z, int w) {
    return {x, y, z, w};
}
inline uint2 make_uint2(unsigned int x, unsigned int y) {
    return {x, y};
}
inline uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z) {
    return {x, y, z};
}
inline uint4 make_uint4(unsigned int x, unsigned int y, unsigned int z, unsigned int w) {
    return {x, y, z, w};
}
inline float2 make_float2(float x, float y) {
    return {x, y};
}
inline float3 make_float3(float x, float y, float z) {
    return {x, y, z};
}
inline float4 make_float4(float x, float y, float z, float w) {
    return {x, y, z, w};
}
inline double2 make_double2(double x, double y) {
    return {x, y};
}
