// Device math functions that CUDA offers beyond the C library's: integer and
// float min and max, and the fast intrinsics (computed exactly here).
#pragma once

#include <cmath>

inline int min(int a, int b) {
    return a < b ? a : b;
}
inline int max(int a, int b) {
    return a > b ? a : b;
}
inline unsigned int min(unsigned int a, unsigned int b) {
    return a < b ? a : b;
}
inline unsigned int max(unsigned int a, unsigned int b) {
    return a > b ? a : b;
}
inline float min(float a, float b) {
    return std::fmin(a, b);
}
inline float max(float a, float b) {
    return std::fmax(a, b);
}

inline float __saturatef(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
inline float rsqrtf(float v) {
    return 1.0f / std::sqrt(v);
}
inline float __fdividef(float a, float b) {
    return a / b;
}
inline float __expf(float v) {
    return std::exp(v);
}
inline float __logf(float v) {
    return std::log(v);
}
inline float __powf(float a, float b) {
    return std::pow(a, b);
}
inline float __sinf(float v) {
    return std::sin(v);
}
inline float __cosf(float v) {
    return std::cos(v);
}
