#pragma once
// One parameter, descriptor or instance, behind an OfxParamHandle. Numeric
// kinds keep their value as doubles (integers, booleans and choice indices are
// exact in a double); string kinds keep text. Keyframes interpolate linearly
// between keys and hold the first/last value outside them.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ofxParam.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

class Host;
class ParamSet;

class Param {
  public:
    Param(Host* host, ParamSet& set, std::string type, std::string name);

    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    static Param* fromHandle(OfxParamHandle handle);

    const std::string& type() const { return type_; }
    const std::string& name() const { return name_; }
    PropertySet& properties() { return properties_; }
    const PropertySet& properties() const { return properties_; }
    ParamSet& set() { return set_; }

    // Numbers per value: 1 to 4 for numeric kinds, 0 for string kinds, -1 for
    // kinds without a value (group, page, push button, parametric).
    int dimension() const;
    bool isIntegral() const;  // integer, boolean, choice, integer 2D/3D
    bool isText() const { return dimension() == 0; }

    std::vector<double> value(double time) const;
    std::string text(double time) const;
    void setValue(const std::vector<double>& value);
    void setValueAtTime(double time, const std::vector<double>& value);
    void setText(const std::string& text);
    void setTextAtTime(double time, const std::string& text);
    // Value from the descriptor's default, keys dropped.
    void resetToDefault();
    // Value, keys and curves of another parameter of the same kind.
    void copyValueFrom(const Param& other);

    std::vector<double> derivative(double time) const;
    std::vector<double> integral(double time1, double time2) const;
    unsigned numKeys() const;
    bool keyTime(unsigned nth, double* time) const;
    // direction 0: key at time; -1: last key before; 1: first key after.
    int keyIndex(double time, int direction) const;
    bool deleteKey(double time);
    void deleteAllKeys();

    // Parametric curves: control points (position, value) sorted by position.
    using Curve = std::vector<std::pair<double, double>>;
    int curveCount() const;
    Curve curve(int index) const;
    bool setCurve(int index, Curve curve);
    double curveValue(int index, double position) const;

  private:
    struct Key {
        double time;
        std::vector<double> value;
        std::string text;
    };
    std::vector<double> valueLocked(double time) const;
    const Key* stepKeyLocked(double time) const;
    void ensureCurvesLocked() const;

    static constexpr uint32_t kMagic = 0x5041524d;  // "PARM"
    uint32_t magic_ = kMagic;
    std::string type_;
    std::string name_;
    ParamSet& set_;
    PropertySet properties_;
    mutable std::mutex mutex_;  // guards the value state below
    std::vector<double> value_;
    std::string text_;
    std::vector<Key> keys_;  // sorted by time
    mutable std::vector<Curve> curves_;
};

}  // namespace ofxhost
