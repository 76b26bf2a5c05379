#pragma once

#include <string>

// The closed set of a definition parameter's types. The parser converts the
// type word once; every later dispatch switches over ParameterType, so that
// the compiler names a type that a switch forgets. A word the parser does not
// know becomes Unsupported; the record keeps the word as written for the
// lines that name it.
enum class ParameterType {
    Double,
    Float,  // a synonym of Double everywhere but in its word
    Int,
    Bool,
    String,
    Choice,
    Color,      // RGB
    ColorRGBA,  // RGBA
    Vec2,
    Vec3,
    Vec4,  // parsed and stored in presets, but no host parameter is made of it
    FilePath,
    PushButton,
    Curve,
    Unsupported,
};

// The host parameter kind that a definition type is created and fetched as.
enum class OfxParamKind {
    Double,
    Int,
    Boolean,
    String,
    Choice,
    RGB,
    RGBA,
    Double2D,
    Double3D,
    PushButton,
    Parametric,
    None,  // the type makes no host parameter
};

struct ParameterTypeTraits {
    ParameterType type;
    const char* word;        // the definition's type word; null for Unsupported
    const char* presetWord;  // the type word a preset file stores; null: the word as written
    int rowWeight;           // rows the parameter takes in a column of the paged layout
    int components;          // numbers in its value: 1 for scalars, 2 to 4 for vectors, 0 for none
    OfxParamKind ofxKind;
};

const ParameterTypeTraits& parameterTypeTraits(ParameterType type);

// The type of a word, compared whole and case-sensitively; Unsupported for
// any other word.
ParameterType parameterTypeFromWord(const std::string& word);
