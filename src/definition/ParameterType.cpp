/*
 * Holds the constant table that ties each parameter type to its words, row weight, component count
 * and host kind. Lookup by type indexes the table directly, while lookup by word scans it. The
 * direct index is only right while the rows follow the enum, which a compile-time check enforces.
 */
#include "definition/ParameterType.h"

#include <cstddef>

namespace {

using Kind = OfxParamKind;
using Type = ParameterType;

// One row per ParameterType, in the enum's order.
constexpr ParameterTypeTraits kTraits[] = {
    // type, word, preset word, rows, numbers, host kind
    {Type::Double, "double", "float", 1, 1, Kind::Double},
    {Type::Float, "float", "float", 1, 1, Kind::Double},
    {Type::Int, "int", "int", 1, 1, Kind::Int},
    {Type::Bool, "bool", "bool", 1, 1, Kind::Boolean},
    {Type::String, "string", "string", 1, 1, Kind::String},
    {Type::Choice, "choice", "choice", 2, 1, Kind::Choice},
    {Type::Color, "color", "vec3", 1, 3, Kind::RGB},
    {Type::ColorRGBA, "color_rgba", "vec4", 1, 4, Kind::RGBA},
    {Type::Vec2, "vec2", "vec2", 2, 2, Kind::Double2D},
    {Type::Vec3, "vec3", "vec3", 1, 3, Kind::Double3D},
    {Type::Vec4, "vec4", "vec4", 1, 4, Kind::None},
    {Type::FilePath, "filepath", "filepath", 1, 1, Kind::String},
    {Type::PushButton, "pushbutton", "pushbutton", 1, 0, Kind::PushButton},
    {Type::Curve, "curve", "curve", 1, 0, Kind::Parametric},
    {Type::Unsupported, nullptr, nullptr, 1, 0, Kind::None},
};

// The loop catches swapped rows and the size test catches a missing last row: Unsupported is 14,
// so 15 rows are required.
constexpr bool rowsFollowTheEnum() {
    for (std::size_t i = 0; i < std::size(kTraits); ++i)
        if (static_cast<std::size_t>(kTraits[i].type) != i) return false;
    return std::size(kTraits) == static_cast<std::size_t>(Type::Unsupported) + 1;
}
static_assert(rowsFollowTheEnum(), "kTraits holds one row per ParameterType, in the enum's order");

}  // namespace

// There is no range check: type must be one of the enumerators, not an arbitrary cast integer.
const ParameterTypeTraits& parameterTypeTraits(ParameterType type) {
    return kTraits[static_cast<std::size_t>(type)];
}

ParameterType parameterTypeFromWord(const std::string& word) {
    // The null test skips the Unsupported row, since comparing a std::string with a null pointer
    // is undefined.
    for (const ParameterTypeTraits& traits : kTraits)
        if (traits.word != nullptr && word == traits.word) return traits.type;
    return ParameterType::Unsupported;
}
