/*
 * Holds a parameter's value, either static or animated by keys, along with its text and its
 * parametric curves. Setters keep the keys sorted by time with one key per time, and the lookups
 * rely on that for their binary searches. With no keys the static value or text answers; with
 * keys, numbers are interpolated or stepped and text is stepped. mutex_ guards the value, text,
 * keys and curves, and methods ending in Locked expect the caller to hold it already.
 */
#include "ofxhost/Param.h"

#include <algorithm>

#include "ofxParametricParam.h"
#include "ofxhost/ParamSet.h"

namespace ofxhost {

namespace {

// The result has the size of a, and components that b lacks stay 0. With t = 0.25, going from 2 to
// 6 gives 3.
std::vector<double> lerp(const std::vector<double>& a, const std::vector<double>& b, double t) {
    std::vector<double> out(a.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) out[i] = a[i] + (b[i] - a[i]) * t;
    return out;
}

}  // namespace

// The property set's label is built from name_, since the name argument has been moved from by
// then. This needs name_ to be declared before properties_, as members are initialised in
// declaration order.
Param::Param(Host* host, ParamSet& set, std::string type, std::string name)
    : type_(std::move(type)), name_(std::move(name)), set_(set), properties_(host, "param " + name_) {
    const int n = dimension();
    if (n > 0) value_.assign(n, 0.0);
}

// magic_ is read through the handle to tell a Param from another object, so a handle that is not
// null must point to readable memory.
Param* Param::fromHandle(OfxParamHandle handle) {
    auto* param = reinterpret_cast<Param*>(handle);
    if (!param || param->magic_ != kMagic) return nullptr;
    return param;
}

// Gives the number of numeric components. 0 marks the kinds that hold text, and -1 those with
// neither number nor text here; callers clamp it to 0 before using it as a size.
int Param::dimension() const {
    if (type_ == kOfxParamTypeInteger || type_ == kOfxParamTypeDouble || type_ == kOfxParamTypeBoolean ||
        type_ == kOfxParamTypeChoice)
        return 1;
    if (type_ == kOfxParamTypeDouble2D || type_ == kOfxParamTypeInteger2D) return 2;
    if (type_ == kOfxParamTypeDouble3D || type_ == kOfxParamTypeInteger3D || type_ == kOfxParamTypeRGB)
        return 3;
    if (type_ == kOfxParamTypeRGBA) return 4;
    if (type_ == kOfxParamTypeString || type_ == kOfxParamTypeCustom) return 0;
    return -1;
}

bool Param::isIntegral() const {
    return type_ == kOfxParamTypeInteger || type_ == kOfxParamTypeBoolean || type_ == kOfxParamTypeChoice ||
           type_ == kOfxParamTypeInteger2D || type_ == kOfxParamTypeInteger3D;
}

// Takes no lock itself, so integral() can call it repeatedly while holding the mutex, which must
// not be locked twice by one thread. Times outside the keys hold the first or last key's value.
std::vector<double> Param::valueLocked(double time) const {
    if (keys_.empty()) return value_;
    if (time <= keys_.front().time) return keys_.front().value;
    if (time >= keys_.back().time) return keys_.back().value;
    // The checks above leave a time strictly between the first and last key, so a later key exists
    // and it has one before it.
    auto after = std::upper_bound(keys_.begin(), keys_.end(), time,
                                  [](double t, const Key& key) { return t < key.time; });
    auto before = after - 1;
    if (isIntegral()) return before->value;  // integral kinds step
    // Key times differ, so the divisor is not zero. With keys at 0 and 10 holding 2 and 6, time
    // 2.5 gives t = 0.25 and the value 3; an integral kind would have returned 2.
    const double t = (time - before->time) / (after->time - before->time);
    return lerp(before->value, after->value, t);
}

// Finds the last key at or before the time, or the first key when the time precedes them all. The
// pointer leads into keys_, so it is good only while the lock is held.
const Param::Key* Param::stepKeyLocked(double time) const {
    if (keys_.empty()) return nullptr;
    const Key* found = &keys_.front();
    for (const Key& key : keys_)
        if (key.time <= time) found = &key;
    return found;
}

std::vector<double> Param::value(double time) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valueLocked(time);
}

std::string Param::text(double time) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Key* key = stepKeyLocked(time);
    return key ? key->text : text_;
}

// Setting a static value ends any animation. The value is fitted to the dimension: {1, 2, 3} on a
// two-component kind keeps {1, 2}, and missing components become 0.
void Param::setValue(const std::vector<double>& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
    value_.resize(std::max(dimension(), 0), 0.0);
    keys_.clear();
}

void Param::setValueAtTime(double time, const std::vector<double>& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> v = value;
    v.resize(std::max(dimension(), 0), 0.0);
    // Finds the first key not earlier than the time. An exact match has its value replaced and
    // keeps its text; otherwise inserting at this spot keeps the keys sorted.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), time,
                               [](const Key& key, double t) { return key.time < t; });
    if (it != keys_.end() && it->time == time)
        it->value = v;
    else
        keys_.insert(it, Key{time, v, {}});
}

void Param::setText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
    keys_.clear();
}

void Param::setTextAtTime(double time, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The same search as for numeric keys; on an exact match only the text changes.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), time,
                               [](const Key& key, double t) { return key.time < t; });
    if (it != keys_.end() && it->time == time)
        it->text = text;
    else
        keys_.insert(it, Key{time, {}, text});
}

// Takes no lock here because setText() and setValue() take it themselves. Both also drop the keys.
// A kind with dimension -1 is left unchanged, and curves are not touched.
void Param::resetToDefault() {
    const int n = dimension();
    if (n == 0) {
        setText(properties_.getString(kOfxParamPropDefault));
    } else if (n > 0) {
        std::vector<double> v = properties_.getDoubles(kOfxParamPropDefault);
        v.resize(n, 0.0);
        setValue(v);
    }
}

void Param::copyValueFrom(const Param& other) {
    if (&other == this) return;
    std::vector<double> value;
    std::string text;
    std::vector<Key> keys;
    std::vector<Curve> curves;
    {
        // The source is copied out under its own lock, which is released before this object's lock
        // is taken. The two are never held together, so two parameters copying from each other at
        // once cannot deadlock.
        std::lock_guard<std::mutex> lock(other.mutex_);
        value = other.value_;
        text = other.text_;
        keys = other.keys_;
        curves = other.curves_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
    text_ = text;
    keys_ = keys;
    curves_ = curves;
}

std::vector<double> Param::derivative(double time) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out(std::max(dimension(), 0), 0.0);
    // The slope is zero where the curve is flat: with fewer than two keys, before the first key,
    // and from the last key on.
    if (keys_.size() < 2 || time < keys_.front().time || time >= keys_.back().time) return out;
    // At a key's exact time the search goes past it, so the slope is that of the segment to its
    // right.
    auto after = std::upper_bound(keys_.begin(), keys_.end(), time,
                                  [](double t, const Key& key) { return t < key.time; });
    auto before = after - 1;
    const double dt = after->time - before->time;
    for (size_t i = 0; i < out.size(); ++i) out[i] = (after->value[i] - before->value[i]) / dt;
    return out;
}

std::vector<double> Param::integral(double time1, double time2) const {
    // Exact for the piecewise-linear curve: trapezoids between the breakpoints.
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped limits are put in order for the sum and the sign is applied at the end, so
    // integrating from 10 to 5 gives minus the result from 5 to 10.
    const double sign = time2 < time1 ? -1.0 : 1.0;
    const double a = std::min(time1, time2), b = std::max(time1, time2);
    std::vector<double> points{a};
    for (const Key& key : keys_)
        if (key.time > a && key.time < b) points.push_back(key.time);
    points.push_back(b);
    std::vector<double> out(std::max(dimension(), 0), 0.0);
    for (size_t k = 1; k < points.size(); ++k) {
        const std::vector<double> v0 = valueLocked(points[k - 1]);
        const std::vector<double> v1 = valueLocked(points[k]);
        // With keys (0, 0) and (10, 10), integrating from 5 to 15 splits at 10: 0.5 * (5 + 10) * 5
        // = 37.5, plus 0.5 * (10 + 10) * 5 = 50 for the held part, 87.5 in all.
        for (size_t i = 0; i < out.size(); ++i) out[i] += 0.5 * (v0[i] + v1[i]) * (points[k] - points[k - 1]);
    }
    for (double& v : out) v *= sign;
    return out;
}

unsigned Param::numKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(keys_.size());
}

// Leaves *time untouched when there is no such key.
bool Param::keyTime(unsigned nth, double* time) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nth >= keys_.size()) return false;
    *time = keys_[nth].time;
    return true;
}

// Direction 0 wants a key at exactly this time, a positive one the nearest later key and a
// negative one the nearest earlier key. With keys at 0, 5 and 10 and time 5, these give 1, 2 and
// 0; -1 means none.
int Param::keyIndex(double time, int direction) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (direction == 0 && keys_[i].time == time) return static_cast<int>(i);
        if (direction > 0 && keys_[i].time > time) return static_cast<int>(i);
    }
    if (direction < 0)
        for (size_t i = keys_.size(); i-- > 0;)
            if (keys_[i].time < time) return static_cast<int>(i);
    return -1;
}

bool Param::deleteKey(double time) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it->time == time) {
            if (keys_.size() == 1) {  // the last key's value becomes the static value
                value_ = it->value;
                text_ = it->text;
            }
            keys_.erase(it);
            return true;
        }
    }
    return false;
}

// The first key's value and text become the static ones, so the parameter does not fall back to
// what it held before it was animated.
void Param::deleteAllKeys() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keys_.empty()) {
        value_ = keys_.front().value;
        text_ = keys_.front().text;
    }
    keys_.clear();
}

// Grows the list to the dimension in the properties when curves are asked for, and never shrinks
// it. It runs in const methods too, so it needs the lock even for reads.
void Param::ensureCurvesLocked() const {
    const int n = properties_.getInt(kOfxParamPropParametricDimension, 0, 1);
    if (static_cast<int>(curves_.size()) < n) curves_.resize(n);
}

int Param::curveCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureCurvesLocked();
    return static_cast<int>(curves_.size());
}

Param::Curve Param::curve(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureCurvesLocked();
    if (index < 0 || index >= static_cast<int>(curves_.size())) return {};
    return curves_[index];
}

bool Param::setCurve(int index, Curve curve) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureCurvesLocked();
    if (index < 0 || index >= static_cast<int>(curves_.size())) return false;
    // Sorting lets curveValue() scan in order. It is stable, so points sharing a position keep the
    // caller's order and can form a jump.
    std::stable_sort(curve.begin(), curve.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    curves_[index] = std::move(curve);
    return true;
}

double Param::curveValue(int index, double position) const {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureCurvesLocked();
    if (index < 0 || index >= static_cast<int>(curves_.size())) return 0.0;
    const Curve& c = curves_[index];
    if (c.empty()) return 0.0;
    if (position <= c.front().first) return c.front().second;
    if (position >= c.back().first) return c.back().second;
    for (size_t i = 1; i < c.size(); ++i) {
        // Stops at the first point not before the position. With points (0, 0) and (4, 2),
        // position 1 gives t = 0.25 and the value 0.5. At a position shared by two points, the
        // first one's value is returned.
        if (position <= c[i].first) {
            const double span = c[i].first - c[i - 1].first;
            const double t = span > 0 ? (position - c[i - 1].first) / span : 0.0;
            return c[i - 1].second + (c[i].second - c[i - 1].second) * t;
        }
    }
    return c.back().second;
}

}  // namespace ofxhost
