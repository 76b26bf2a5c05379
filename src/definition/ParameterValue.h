#pragma once

#include <string>

// One parameter's value as the subsystems pass it around: the render's value
// map, presets and audio modulation. A tagged value: `type` says which payload
// is meaningful; the payloads of other kinds keep whatever they held before
// (assignment copies only the source kind's payload).
//
// Conversions never throw (apart from std::bad_alloc) and read real numbers
// from text independent of the process locale. A plain value type with no
// lock: one thread uses a value at a time.
class ParameterValue {
  public:
    enum Type : int { DOUBLE = 0, INT = 1, BOOL = 2, STRING = 3, VEC2 = 4, VEC3 = 5, VEC4 = 6 };

    ParameterValue();  // DOUBLE 0.0
    ParameterValue(double value);
    ParameterValue(int value);
    ParameterValue(bool value);
    ParameterValue(const std::string& value);
    ParameterValue(const char* value);
    ParameterValue(double x, double y);
    ParameterValue(double x, double y, double z);
    ParameterValue(double x, double y, double z, double w);
    ParameterValue(const ParameterValue& other);
    ParameterValue& operator=(const ParameterValue& other);
    ~ParameterValue();

    // Takes other's kind and copies only that kind's payload.
    void copyFrom(const ParameterValue& other);

    double asDouble() const;
    float asFloat() const;
    // Truncates a double toward zero; NaN gives 0 and values beyond the int
    // range give INT_MAX or INT_MIN.
    int asInt() const;
    bool asBool() const;
    std::string asString() const;
    // The components x, y, z, w as floats, whatever the kind.
    void asVec2(float& outX, float& outY) const;
    void asVec3(float& outX, float& outY, float& outZ) const;
    void asVec4(float& outX, float& outY, float& outZ, float& outW) const;
    // The definition type word of the kind (that of ParameterType Double,
    // Int, Bool, String, Vec2, Vec3 or Vec4), or "unknown".
    std::string getType() const;

    Type type = DOUBLE;
    // The payload of DOUBLE, INT or BOOL; only the member of the current kind
    // is read.
    union {
        double doubleValue = 0.0;
        int intValue;
        bool boolValue;
    };
    std::string stringValue;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;
};
