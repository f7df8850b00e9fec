// Animated values of the effects, floating texts and model parameters.
//
// A CurveDataBase<T> is an authored description: a constant, a random value between a
// lower and an upper key, a key curve over time, or a random blend of a lower and an
// upper key curve (chosen by the key counts). A CurvePair<T> is its running state inside
// one particle, emitter, text or entity: every start draws its own blend, so pairs started
// from one description differ. T is float or Color4f; colours work on all four
// components alike. Random numbers come from the shared generator (RandomFloat).
#pragma once

#include <vector>

#include "core/math/color.h"
#include "refl/Archive.h"

// A position on one key list.
template <class T>
struct SingleCurveIterator {
    struct Key {
        float time = 0;  // on the owner's time axis (seconds or a percentage of a life)
        T value{};

        void serialize(refl::Archive& ar);
        friend bool operator==(const Key&, const Key&) = default;
    };

    // The list walked; null when it holds fewer than two keys (nothing to animate).
    const std::vector<Key>* keys = nullptr;
    float time = 0;  // spent inside the current segment
    int index = 0;   // the current segment runs from key index to key index + 1
    T value{};

    // Moves on by dt and interpolates value; true when a new segment was entered during
    // this call. Zero-length and backward segments are passed over; past the last key the
    // iterator holds the last key's value (no looping).
    bool advance(float dt);
    // keys[index + 1].time - keys[index].time.
    float segmentLength() const;
};

template <class T>
struct CurveDataBase {
    using Key = typename SingleCurveIterator<T>::Key;

    // One key {0, defaultValue}; the limits bound what the editor lets the author enter.
    CurveDataBase(T defaultValue, T lowerLimit, T upperLimit, bool signAllowed);

    std::vector<Key> keys;      // the upper (or only) curve; never empty
    std::vector<Key> downKeys;  // the lower curve of a range; empty when not a range
    T upperLimit;               // not stored
    T lowerLimit;               // not stored
    bool change = false;        // the blend between the curves wanders over time
    bool sign = false;          // successive starts alternate the sign of the result
    bool signAllowed = false;   // whether the editor offers sign; fixed by the owner
    // Flipped at every start while sign is set, so it alternates across every pair
    // started from this description.
    mutable bool signToggle = false;

    // The stored form ("keys", "downKeys", "change", "sign"); editing archives get the
    // editing view and bring the key lists in line with its switches when they read.
    void serialize(refl::Archive& ar);

 private:
    void serializeEditView(refl::Archive& ar);
};

// The running state of one CurveDataBase. The description must outlive the pair: the
// iterators point into its key lists.
template <class T>
struct CurvePair {
    SingleCurveIterator<T> up;    // over keys
    SingleCurveIterator<T> down;  // over downKeys
    float blend = 0;              // weight of the upper value
    float blendSpeed = 0;         // per time unit, while change is set
    bool isCurve = false;         // keys holds two or more keys
    bool isRange = false;         // downKeys is not empty
    bool change = false;
    bool negate = false;
    T value{};

    // Both iterators cleared, isCurve and change cleared: an advance does nothing.
    void reset();
    // Starts the pair at time 0 from the description, drawing its blend (and flipping the
    // description's sign toggle when sign is set). A curve's value is computed by the
    // first advance (a step of 0 is enough).
    void sample(const CurveDataBase<T>& data);
    // Moves on by dt; a pair that is no curve keeps its value (checked here, as most pairs
    // of a particle are constants).
    void advance(float dt) {
        if (isCurve) advanceCurve(dt);
    }
    // Back to time 0 without a new sign; with change a new blend and speed are drawn.
    void rewind();
    // A value drawn afresh between the current lower and upper values; the pair is not
    // changed, only the shared generator advances.
    T randomValue() const;

 private:
    void advanceCurve(float dt);
    void drawBlendSpeed(float segment);
};

extern template struct SingleCurveIterator<float>;
extern template struct SingleCurveIterator<Color4f>;
extern template struct CurveDataBase<float>;
extern template struct CurveDataBase<Color4f>;
extern template struct CurvePair<float>;
extern template struct CurvePair<Color4f>;
