// The parameter suite. Values travel through C varargs typed by the
// parameter's kind: int for integral kinds, double for the others, const char*
// (set) or char** (get) for string kinds; one argument per dimension.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Suites.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/Host.h"
#include "ofxhost/Param.h"
#include "ofxhost/ParamSet.h"

namespace ofxhost {

namespace {

// The instance's current time, or 0 when the parameter has no effect or the effect has no
// instance, as for a descriptor's parameter.
double currentTime(Param& p) {
    EffectNode* effect = p.set().effect();
    EffectInstance* instance = effect ? effect->instance() : nullptr;
    return instance ? instance->time() : 0.0;
}

// Stores a value through the pointers the caller passed, one per dimension. For numeric kinds
// value must hold at least that many entries; for text it is ignored and the text is read here.
// args is used up afterwards, so the caller may only end it.
OfxStatus writeOut(Param& p, const std::vector<double>& value, double time, va_list args) {
    const int n = p.dimension();
    // A negative dimension marks a kind that has no value to read, so no argument is taken.
    if (n < 0) return kOfxStatErrBadHandle;
    if (n == 0) {
        char** out = va_arg(args, char**);
        if (!out) return kOfxStatErrBadHandle;
        // A copy for the calling thread, valid until its next string read: an
        // edit on another thread (a user's, while a render reads) never
        // touches the bytes a plug-in is copying.
        thread_local std::string copy;
        copy = p.text(time);
        *out = const_cast<char*>(copy.c_str());
        return kOfxStatOK;
    }
    // Components are written one at a time. If the third pointer is null, the first two targets
    // have already been changed when the error is returned.
    for (int i = 0; i < n; ++i) {
        // The pointer type must match the kind, since va_arg cannot check it. Numbers are held as
        // doubles, and the cast for integral kinds drops the fraction, so 2.9 goes out as 2.
        if (p.isIntegral()) {
            int* out = va_arg(args, int*);
            if (!out) return kOfxStatErrBadHandle;
            *out = static_cast<int>(value[i]);
        } else {
            double* out = va_arg(args, double*);
            if (!out) return kOfxStatErrBadHandle;
            *out = value[i];
        }
    }
    return kOfxStatOK;
}

// Fills either value or text, depending on the kind, and leaves the other untouched. A null string
// is read as empty.
void readIn(Param& p, va_list args, std::vector<double>* value, std::string* text) {
    const int n = p.dimension();
    if (n == 0) {
        const char* s = va_arg(args, const char*);
        *text = s ? s : "";
        return;
    }
    // A float passed through varargs arrives as a double and a bool as an int, so these two types
    // cover the numeric kinds. One argument is consumed per dimension, in order.
    for (int i = 0; i < n; ++i)
        value->push_back(p.isIntegral() ? static_cast<double>(va_arg(args, int)) : va_arg(args, double));
}

// Turns a written value into strings for the host's record: one entry for text, otherwise one per
// component.
std::vector<std::string> asText(const std::vector<double>& value, const std::string& text, bool isText) {
    if (isText) return {text};
    std::vector<std::string> out;
    for (double v : value) {
        char buffer[32];
        // 17 significant digits are enough to read the same double back: 0.1 becomes
        // 0.10000000000000001 and 3 stays "3". The longest result, with sign, point and exponent,
        // takes 24 characters and fits the buffer.
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        out.push_back(buffer);
    }
    return out;
}

// A write by the plug-in: stored, recorded, and reported back as a change.
OfxStatus pluginWrite(Param& p, va_list args, bool atTime, double time) {
    // Checked before readIn, so that a kind without a value consumes no arguments and records no
    // event.
    if (p.dimension() < 0) return kOfxStatErrBadHandle;
    std::vector<double> value;
    std::string text;
    readIn(p, args, &value, &text);
    const bool animated = p.numKeys() > 0;
    // Once a parameter has keys, a plain set also goes in at a time. With keys present and the
    // instance at time 12, paramSetValue writes at 12 and does not replace the whole animation.
    if (atTime || animated) {
        const double t = atTime ? time : currentTime(p);
        if (p.isText())
            p.setTextAtTime(t, text);
        else
            p.setValueAtTime(t, value);
    } else if (p.isText()) {
        p.setText(text);
    } else {
        p.setValue(value);
    }
    // Records what the plug-in passed in, after it has been stored.
    if (Host* host = p.properties().host())
        host->recordParamEvent({"set", p.name(), asText(value, text, p.isText())});
    EffectNode* effect = p.set().effect();
    // Comes last, so the instance sees the new value when it reacts. Without an instance there is
    // nobody to tell, and the write still succeeds.
    if (effect && effect->instance()) effect->instance()->paramChangedByPlugin(p);
    return kOfxStatOK;
}

// Tells two failures apart: a type the host does not know gives kOfxStatErrUnknown, a name already
// in use gives kOfxStatErrExists. Only a successful definition is recorded, and props may be null
// if the caller does not want the property set.
OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props) {
    return guarded([&] {
        ParamSet* set = ParamSet::fromHandle(h);
        if (!set || !type || !name) return kOfxStatErrBadHandle;
        if (!ParamSet::isKnownType(type)) return kOfxStatErrUnknown;
        Param* p = set->define(type, name);
        if (!p) return kOfxStatErrExists;
        if (set->host()) set->host()->recordParamDefinition({type, name});
        if (props) *props = p->properties().handle();
        return kOfxStatOK;
    });
}

// Either output may be null, so a caller can ask for just the handle or just the properties.
// Nothing is written when the name is not found.
OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
    return guarded([&] {
        ParamSet* set = ParamSet::fromHandle(h);
        if (!set || !name) return kOfxStatErrBadHandle;
        Param* p = set->find(name);
        if (!p) return kOfxStatErrUnknown;
        if (param) *param = p->handle();
        if (props) *props = p->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* out) {
    return guarded([&] {
        ParamSet* set = ParamSet::fromHandle(h);
        if (!set || !out) return kOfxStatErrBadHandle;
        *out = set->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* out) {
    return guarded([&] {
        Param* p = Param::fromHandle(h);
        if (!p || !out) return kOfxStatErrBadHandle;
        *out = p->properties().handle();
        return kOfxStatOK;
    });
}

// Reads at the instance's current time. The handle is checked before va_start, so the early return
// has no argument list to end.
OfxStatus paramGetValue(OfxParamHandle h, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, h);
    const OfxStatus status = guarded([&] {
        const double t = currentTime(*p);
        // Text kinds pass an empty vector because writeOut fetches the text itself. The same time
        // goes to both, so number and text reads agree on the moment.
        return writeOut(*p, p->isText() ? std::vector<double>{} : p->value(t), t, args);
    });
    // Placed outside the lambda so that it runs for each status the guarded call returns.
    va_end(args);
    return status;
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus status = guarded(
        [&] { return writeOut(*p, p->isText() ? std::vector<double>{} : p->value(time), time, args); });
    va_end(args);
    return status;
}

OfxStatus paramGetDerivative(OfxParamHandle h, OfxTime time, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    // A slope is only given for the double kinds. Text and integral kinds are turned away before
    // any argument is read.
    if (p->isText() || p->isIntegral()) return kOfxStatErrUnsupported;
    va_list args;
    va_start(args, time);
    const OfxStatus status = guarded([&] { return writeOut(*p, p->derivative(time), time, args); });
    va_end(args);
    return status;
}

OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime time1, OfxTime time2, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    if (p->isText() || p->isIntegral()) return kOfxStatErrUnsupported;
    va_list args;
    va_start(args, time2);
    // time1 only fills writeOut's time argument. That argument matters for text alone, and text
    // has been refused above.
    const OfxStatus status = guarded([&] { return writeOut(*p, p->integral(time1, time2), time1, args); });
    va_end(args);
    return status;
}

OfxStatus paramSetValue(OfxParamHandle h, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, h);
    // The 0.0 is not used: with atTime false, pluginWrite takes the current time if the parameter
    // is animated and no time otherwise.
    const OfxStatus status = guarded([&] { return pluginWrite(*p, args, false, 0.0); });
    va_end(args);
    return status;
}

// Always writes at the given time, even if the parameter had no keys before.
OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus status = guarded([&] { return pluginWrite(*p, args, true, time); });
    va_end(args);
    return status;
}

OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int* n) {
    Param* p = Param::fromHandle(h);
    if (!p || !n) return kOfxStatErrBadHandle;
    *n = p->numKeys();
    return kOfxStatOK;
}

// The key number counts from 0 to the number of keys less one. keyTime reports an out of range
// number by returning false.
OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned int nth, OfxTime* time) {
    Param* p = Param::fromHandle(h);
    if (!p || !time) return kOfxStatErrBadHandle;
    return p->keyTime(nth, time) ? kOfxStatOK : kOfxStatErrBadIndex;
}

OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime time, int direction, int* index) {
    Param* p = Param::fromHandle(h);
    if (!p || !index) return kOfxStatErrBadHandle;
    const int i = p->keyIndex(time, direction);
    // A negative index means that no key matches the time and direction. The caller's index is
    // then left as it was.
    if (i < 0) return kOfxStatFailed;
    *index = i;
    return kOfxStatOK;
}

OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime time) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    // Having no key to delete at that time counts as an error, whereas paramDeleteAllKeys succeeds
    // whether or not there were keys.
    return guarded([&] { return p->deleteKey(time) ? kOfxStatOK : kOfxStatErrBadIndex; });
}

OfxStatus paramDeleteAllKeys(OfxParamHandle h) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    return guarded([&] {
        p->deleteAllKeys();
        return kOfxStatOK;
    });
}

OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime, const OfxRangeD*) {
    Param* dst = Param::fromHandle(to);
    Param* src = Param::fromHandle(from);
    if (!dst || !src) return kOfxStatErrBadHandle;
    // The types must be identical, not merely convertible: copying a double into a 2D double is
    // refused, and so is an integer into a double.
    if (dst->type() != src->type()) return kOfxStatErrValue;
    return guarded([&] {
        dst->copyValueFrom(*src);
        return kOfxStatOK;
    });
}

OfxStatus paramEditBegin(OfxParamSetHandle h, const char* name) {
    return guarded([&] {
        ParamSet* set = ParamSet::fromHandle(h);
        if (!set) return kOfxStatErrBadHandle;
        // A null name becomes an empty one, since building a std::string from a null pointer is
        // undefined.
        set->beginEditBlock(name ? name : "");
        return kOfxStatOK;
    });
}

OfxStatus paramEditEnd(OfxParamSetHandle h) {
    return guarded([&] {
        ParamSet* set = ParamSet::fromHandle(h);
        if (!set) return kOfxStatErrBadHandle;
        // An end without a matching begin yields kOfxStatFailed.
        return set->endEditBlock() ? kOfxStatOK : kOfxStatFailed;
    });
}

// The entries are matched by position, so they must follow the member order of
// OfxParameterSuiteV1. The compiler does not catch every swap: paramGetValueAtTime,
// paramGetDerivative and paramSetValueAtTime have the same signature.
const OfxParameterSuiteV1 kSuite = {
    paramDefine,         paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,     paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,           paramEditBegin,     paramEditEnd,
};

}  // namespace

// The table has static storage, so the pointer stays valid while the program runs.
const OfxParameterSuiteV1* parameterSuite() {
    return &kSuite;
}

}  // namespace ofxhost
