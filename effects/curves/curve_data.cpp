#include "effects/curves/curve_data.h"

#include <utility>

#include "refl/MathSerialize.h"
#include "render/geometry/helpers.h"

namespace {

// Added to a segment length before dividing by it.
constexpr float kSegmentEpsilon = 1.1920929e-7f;

// (1 - w) * a + w * b, component by component for colours.
float mix(float a, float b, float w) { return (1 - w) * a + w * b; }
Color4f mix(const Color4f& a, const Color4f& b, float w) {
    return {mix(a.r, b.r, w), mix(a.g, b.g, w), mix(a.b, b.b, w), mix(a.a, b.a, w)};
}

// a + r * (b - a).
float between(float a, float b, float r) { return a + r * (b - a); }
Color4f between(const Color4f& a, const Color4f& b, float r) {
    return {between(a.r, b.r, r), between(a.g, b.g, r), between(a.b, b.b, r), between(a.a, b.a, r)};
}

float negated(float v) { return -v; }
Color4f negated(const Color4f& c) { return {-c.r, -c.g, -c.b, -c.a}; }

// Floats against the limits themselves; colours by squared length over all four
// components, the lower limit tested first.
void clampToLimits(float& v, float lower, float upper) {
    if (v < lower)
        v = lower;
    else if (v > upper)
        v = upper;
}
float lengthSq(const Color4f& c) { return c.r * c.r + c.g * c.g + c.b * c.b + c.a * c.a; }
void clampToLimits(Color4f& v, const Color4f& lower, const Color4f& upper) {
    const float len = lengthSq(v);
    if (lengthSq(lower) > len)
        v = lower;
    else if (lengthSq(upper) < len)
        v = upper;
}

// A fresh number in [0, 1] from the shared generator.
float draw() { return RandomFloat(1.0f); }

// Reads a key list; a list stored empty (damaged or hand-edited data) keeps the keys the
// record had, as a missing list would: every mode reads the first key.
template <class Key>
void serializeUpperKeys(refl::Archive& ar, std::vector<Key>& keys, const char* label) {
    if (!ar.isInput()) {
        ar(keys, "keys", label);
        return;
    }
    std::vector<Key> before = keys;
    ar(keys, "keys", label);
    if (keys.empty()) keys = std::move(before);
}

}  // namespace

template <class T>
void SingleCurveIterator<T>::Key::serialize(refl::Archive& ar) {
    ar(time, "", "&x");
    ar(value, "", "&y");
}

template <class T>
float SingleCurveIterator<T>::segmentLength() const {
    const Key* k = keys->data();
    return k[index + 1].time - k[index].time;
}

template <class T>
bool SingleCurveIterator<T>::advance(float dt) {
    if (!keys) return false;
    const int last = static_cast<int>(keys->size()) - 2;  // the last segment
    if (index > last) return false;
    const Key* k = keys->data();
    time += dt;
    float segment = segmentLength();
    bool entered = false;
    // "While not longer than the time spent": zero-length and backward segments are
    // passed over in the same call.
    while (time >= segment) {
        if (index >= last) {
            time = segment;
            value = k[last + 1].value;
            return false;
        }
        time -= segment;
        ++index;
        segment = segmentLength();
        entered = true;
    }
    const float f = time / segment;
    value = mix(k[index].value, k[index + 1].value, f);
    return entered;
}

template <class T>
CurveDataBase<T>::CurveDataBase(T defaultValue, T lowerLimit_, T upperLimit_, bool signAllowed_)
    : keys{Key{0, defaultValue}}, upperLimit(upperLimit_), lowerLimit(lowerLimit_), signAllowed(signAllowed_) {}

template <class T>
void CurveDataBase<T>::serialize(refl::Archive& ar) {
    if (ar.isEdit()) {
        serializeEditView(ar);
        return;
    }
    serializeUpperKeys(ar, keys, nullptr);
    ar(downKeys, "downKeys", nullptr);
    ar(change, "change", nullptr);
    ar(sign, "sign", nullptr);
}

template <class T>
void CurveDataBase<T>::serializeEditView(refl::Archive& ar) {
    serializeUpperKeys(ar, keys, "keys");
    ar(downKeys, "downKeys", "downKeys");
    // Switches of the editor only, taken from the lists.
    bool isCurve = keys.size() >= 2;
    bool isRange = !downKeys.empty();
    ar(isCurve, "isCurve", "^G");
    ar(isRange, "isRange", "^R");
    if (signAllowed) ar(sign, "sign", "^S");
    const bool input = ar.isInput();
    if (!isCurve) {
        if (isRange && !downKeys.empty()) {
            ar(downKeys[0].value, "min", "^");
            ar(keys[0].value, "max", "^");
            if (input) clampToLimits(downKeys[0].value, lowerLimit, upperLimit);
        } else {
            ar(keys[0].value, "value", "^");
        }
        if (input) {
            clampToLimits(keys[0].value, lowerLimit, upperLimit);
            change = false;
        }
    } else if (isRange) {
        ar(change, "change", "^C");
    }
    if (!input) return;

    // The lists brought into line with the switches.
    if (!isRange)
        downKeys.clear();
    else if (downKeys.empty())
        downKeys = keys;
    if (isCurve) {
        if (keys.size() == 1) keys.push_back(Key{100, keys[0].value});
        if (downKeys.size() == 1) downKeys.push_back(keys.back());
    } else {
        keys.resize(1);
        if (downKeys.size() > 1) downKeys.resize(1);
    }
}

template <class T>
void CurvePair<T>::reset() {
    up.keys = nullptr;
    up.time = 0;
    up.index = 0;
    down.keys = nullptr;
    down.time = 0;
    down.index = 0;
    isCurve = false;
    change = false;
}

template <class T>
void CurvePair<T>::drawBlendSpeed(float segment) {
    // "Above 0" is true for all but one draw in 32768, so the blend nearly always heads
    // for the upper curve; stored effects are tuned to that, and it is kept.
    const float target = draw() > 0 ? 1.0f : 0.0f;
    blendSpeed = (target - blend) / (segment + kSegmentEpsilon);
}

template <class T>
void CurvePair<T>::sample(const CurveDataBase<T>& data) {
    isCurve = data.keys.size() >= 2;
    isRange = !data.downKeys.empty();
    up = {isCurve ? &data.keys : nullptr, 0, 0, data.keys[0].value};
    if (data.sign) {
        data.signToggle = !data.signToggle;
        negate = data.signToggle;
    } else {
        negate = false;
    }
    bool valueSet = false;
    if (isRange) {
        down = {data.downKeys.size() >= 2 ? &data.downKeys : nullptr, 0, 0, data.downKeys[0].value};
        blend = draw();
        // A wandering blend walks the segments of both curves; stored data (damaged or
        // hand-edited) with fewer than two keys in either list runs without it, as the
        // editor keeps authored data.
        change = data.change && up.keys && down.keys;
        if (change) {
            const float u = up.segmentLength(), d = down.segmentLength();
            drawBlendSpeed(u < d ? u : d);
        } else {
            blendSpeed = 0;
        }
        if (!isCurve) {
            value = mix(down.value, up.value, blend);
            valueSet = true;
        }
    } else {
        blend = 1;
        blendSpeed = 0;
        change = false;
        if (!isCurve) {
            value = up.value;
            valueSet = true;
        }
    }
    if (valueSet && negate) value = negated(value);
}

template <class T>
void CurvePair<T>::advanceCurve(float dt) {
    if (change) {
        // Not clamped: the blend may overshoot and is steered back at the next segment.
        blend += blendSpeed * dt;
        if (up.advance(dt)) drawBlendSpeed(up.segmentLength());
        if (down.advance(dt)) drawBlendSpeed(down.segmentLength());
        value = mix(down.value, up.value, blend);
    } else {
        up.advance(dt);
        if (isRange) {
            down.advance(dt);
            value = mix(down.value, up.value, blend);
        } else {
            value = up.value;
        }
    }
    if (negate) value = negated(value);
}

template <class T>
void CurvePair<T>::rewind() {
    up.time = 0;
    up.index = 0;
    down.time = 0;
    down.index = 0;
    if (change) {
        blend = draw();
        const float u = up.segmentLength(), d = down.segmentLength();
        drawBlendSpeed(u < d ? u : d);
    }
}

template <class T>
T CurvePair<T>::randomValue() const {
    T v = isRange ? between(down.value, up.value, draw()) : up.value;
    return negate ? negated(v) : v;
}

template struct SingleCurveIterator<float>;
template struct SingleCurveIterator<Color4f>;
template struct CurveDataBase<float>;
template struct CurveDataBase<Color4f>;
template struct CurvePair<float>;
template struct CurvePair<Color4f>;
