/*
 * Builds, copies and converts a tagged value. Each constructor sets the kind and its payload, and
 * the scalar, text and type-word conversions switch on that kind to choose which payload to read.
 * Numbers, flags and text convert into one another, with fallbacks in place of exceptions for text
 * that does not parse. The vector accessors are the exception: they read the components without
 * looking at the kind.
 */
#include "definition/ParameterValue.h"

#include "common/NumberText.h"
#include "definition/ParameterType.h"

#include <climits>
#include <cmath>
#include <stdexcept>

ParameterValue::ParameterValue() = default;

ParameterValue::ParameterValue(double value) : type(DOUBLE), doubleValue(value) {}

// The union starts with doubleValue active from its default initialiser; assigning intValue in the
// body makes that member the active one.
ParameterValue::ParameterValue(int value) : type(INT) {
    intValue = value;
}

ParameterValue::ParameterValue(bool value) : type(BOOL) {
    boolValue = value;
}

ParameterValue::ParameterValue(const std::string& value) : type(STRING), stringValue(value) {}

// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and std::string a user-defined one. The pointer must not be null.
ParameterValue::ParameterValue(const char* value) : type(STRING), stringValue(value) {}

// Components that are not given keep their 0.0 initialisers, so asVec4 on a two-component value
// yields 0 for z and w.
ParameterValue::ParameterValue(double x, double y) : type(VEC2), x(x), y(y) {}

ParameterValue::ParameterValue(double x, double y, double z) : type(VEC3), x(x), y(y), z(z) {}

ParameterValue::ParameterValue(double x, double y, double z, double w) : type(VEC4), x(x), y(y), z(z), w(w) {}

// The members take their default initialisers first, so payloads of the other kinds start at
// defaults here, whereas assignment leaves the target's old ones in place.
ParameterValue::ParameterValue(const ParameterValue& other) {
    copyFrom(other);
}

ParameterValue& ParameterValue::operator=(const ParameterValue& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

ParameterValue::~ParameterValue() = default;

void ParameterValue::copyFrom(const ParameterValue& other) {
    type = other.type;
    switch (type) {
        case DOUBLE:
            doubleValue = other.doubleValue;
            break;
        case INT:
            intValue = other.intValue;
            break;
        case BOOL:
            boolValue = other.boolValue;
            break;
        case STRING:
            stringValue = other.stringValue;
            break;
        // The vector kinds share one branch and copy all four components, including those beyond
        // the kind's own size, because asVec4 may read them.
        case VEC2:
        case VEC3:
        case VEC4:
            x = other.x;
            y = other.y;
            z = other.z;
            w = other.w;
            break;
    }
}

double ParameterValue::asDouble() const {
    switch (type) {
        case DOUBLE:
            return doubleValue;
        case INT:
            return intValue;
        case BOOL:
            return boolValue ? 1.0 : 0.0;
        case STRING:
            try {
                // Text that cannot be converted counts as 0.0; the catch takes logic_error, the
                // common base of both exception types.
                return stodClassic(stringValue);
            } catch (const std::logic_error&) {  // invalid_argument or out_of_range
                return 0.0;
            }
        default:
            return 0.0;
    }
}

float ParameterValue::asFloat() const {
    return static_cast<float>(asDouble());
}

int ParameterValue::asInt() const {
    switch (type) {
        case DOUBLE:
            // Converting NaN or a value outside int's range is undefined in C++.
            if (std::isnan(doubleValue)) return 0;
            // Both limits are exact as doubles, so the cast below only sees values strictly
            // between them: 3.9 becomes 3, -3.9 becomes -3, and 1e10 has already returned INT_MAX.
            if (doubleValue >= static_cast<double>(INT_MAX)) return INT_MAX;
            if (doubleValue <= static_cast<double>(INT_MIN)) return INT_MIN;
            return static_cast<int>(doubleValue);
        case INT:
            return intValue;
        case BOOL:
            return boolValue ? 1 : 0;
        case STRING:
            try {
                // stoi reads a leading integer and ignores the rest, so "12.7" gives 12. Text
                // outside the int range gives 0 through the catch, unlike a DOUBLE, which is
                // clamped.
                return std::stoi(stringValue, nullptr, 10);
            } catch (const std::logic_error&) {
                return 0;
            }
        default:
            return 0;
    }
}

bool ParameterValue::asBool() const {
    switch (type) {
        case DOUBLE:
            return doubleValue != 0.0;
        case INT:
            return intValue != 0;
        case BOOL:
            return boolValue;
        case STRING:
            // Only these exact spellings are recognised; matching is case-sensitive and does not
            // trim spaces.
            if (stringValue == "true" || stringValue == "True" || stringValue == "TRUE" || stringValue == "1")
                return true;
            if (stringValue == "false" || stringValue == "False" || stringValue == "FALSE" ||
                stringValue == "0")
                return false;
            // Other non-empty text counts as true, so "0.0" is true as a STRING although the
            // DOUBLE 0.0 is false.
            return !stringValue.empty();
        default:
            return false;
    }
}

std::string ParameterValue::asString() const {
    switch (type) {
        case DOUBLE:
            return toStringClassic(doubleValue);
        case INT:
            return std::to_string(intValue);
        case BOOL:
            return boolValue ? "true" : "false";
        case STRING:
            return stringValue;
        case VEC2:
            return "(" + toStringClassic(x) + ", " + toStringClassic(y) + ")";
        case VEC3:
            return "(" + toStringClassic(x) + ", " + toStringClassic(y) + ", " + toStringClassic(z) + ")";
        case VEC4:
            return "(" + toStringClassic(x) + ", " + toStringClassic(y) + ", " + toStringClassic(z) + ", " +
                   toStringClassic(w) + ")";
        default:
            return std::string();
    }
}

// The kind is not checked: a value built as a scalar gives 0, 0, and one that held a vector before
// a scalar was assigned still gives the old components.
void ParameterValue::asVec2(float& outX, float& outY) const {
    outX = static_cast<float>(x);
    outY = static_cast<float>(y);
}

void ParameterValue::asVec3(float& outX, float& outY, float& outZ) const {
    asVec2(outX, outY);
    outZ = static_cast<float>(z);
}

void ParameterValue::asVec4(float& outX, float& outY, float& outZ, float& outW) const {
    asVec3(outX, outY, outZ);
    outW = static_cast<float>(w);
}

// The words come from the traits table so that they match what the parser accepts. The rows used
// here all have a non-null word, which building a std::string requires.
std::string ParameterValue::getType() const {
    switch (type) {
        case DOUBLE:
            return parameterTypeTraits(ParameterType::Double).word;
        case INT:
            return parameterTypeTraits(ParameterType::Int).word;
        case BOOL:
            return parameterTypeTraits(ParameterType::Bool).word;
        case STRING:
            return parameterTypeTraits(ParameterType::String).word;
        case VEC2:
            return parameterTypeTraits(ParameterType::Vec2).word;
        case VEC3:
            return parameterTypeTraits(ParameterType::Vec3).word;
        case VEC4:
            return parameterTypeTraits(ParameterType::Vec4).word;
    }
    return "unknown";  // a kind outside the enum
}
