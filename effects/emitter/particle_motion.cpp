// The particle motion program: every update a particle's position is built afresh from
// zero by the description's controller tree, then placed relative to its moving origin,
// its birth rotation and its parent particle; the velocity is the change over the frame.
//
// The tree is walked depth first, a controller before its children, each list from its
// last controller to its first; the k-th controller met owns the k-th state. A
// controller's children are walked (and own states) even when it is not a pivot, but
// only a pivot applies them.
#include <cmath>

#include "effects/emitter/emitter.h"

namespace {

using Controller = EmitterData::Controller;

constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;

// Counts every controller of the list with all its descendants, which is the number of states that
// list owns in the walk.
int32_t CountTree(const std::vector<Controller>& list) {
    int32_t n = 0;
    for (const Controller& c : list) n += 1 + CountTree(c.children);
    return n;
}

// Calls f(controller, state) for every controller in the walk's order, while states last.
template <class F>
void ForEachState(const std::vector<Controller>& list, std::vector<ControllerState>& states, size_t& cursor, F& f) {
    // Any change to this order must also be made in Program::applyList, or controllers would read
    // each other's states. The cursor is shared by reference, so the recursion continues where the
    // parent stopped.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (cursor >= states.size()) return;
        f(*it, states[cursor++]);
        ForEachState(it->children, states, cursor, f);
    }
}

// Any k other than 0 and 1 gives z, so callers must rule out axis bits 3 first.
float& Component(Vect3f& p, int k) { return k == 0 ? p.x : (k == 1 ? p.y : p.z); }

// Turns the point by theta degrees about axis k.
void RotateAbout(Vect3f& p, int k, float theta) {
    const float radians = theta * kDegreesToRadians;
    const float c = std::cos(radians), s = std::sin(radians);
    float& pi = Component(p, (k + 2) % 3);
    float& pj = Component(p, (k + 1) % 3);
    // Both old values are copied because pi and pj refer into the point, and the first assignment
    // would spoil the second. About z (k = 2) a theta of 90 takes (1, 0, 0) to (0, -1, 0).
    const float i0 = pi, j0 = pj;
    pi = c * i0 - s * j0;
    pj = c * j0 + s * i0;
}

// Multiplies the row vector by the upper three rows only; the translation row is left out because
// a direction has no place.
Vect3f TransformDirection(const Mat4f& m, const Vect3f& v) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

bool FramesDiffer(const Emitter& a, const Emitter& b) {
    // An emitter without a description counts as sharing the frame, so the conversions below
    // return their input unchanged.
    if (!a.description || !b.description) return false;
    return ((a.description->positionMode ^ b.description->positionMode) & EmitterData::kParentMask) != 0;
}

bool HasBirthPose(const Emitter* e) {
    return e && e->description && (e->description->positionMode & EmitterData::kBirthPoseMask) != 0;
}

// Applies the tree to one particle, moving the state cursor as the walk does.
class Program {
 public:
    Program(Particle& p, float dt, float step) : p_(p), dt_(dt), step_(step) {}

    void applyList(const std::vector<Controller>& list) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) apply(*it);
    }

 private:
    void apply(const Controller& c) {
        std::vector<ControllerState>& states = p_.controllerStates;
        if (cursor_ >= states.size()) return;
        ControllerState& s = states[cursor_];
        // A disabled controller still uses up its state, but its curve does not advance. The
        // children of a disabled pivot are applied without the before and after steps.
        if (!c.enabled) {
            ++cursor_;
            applyChildren(c);
            return;
        }
        s.value.advance(step_);
        const float v = s.value.value;
        // The cursor must move past this controller before its children run, since the first child
        // owns the next state.
        ++cursor_;
        const float u = dt_ * v;
        // The low two bits hold the axis and the rest the kind, so a Y or Z variant matches the
        // case of its X constant.
        const int k = c.type & 3;
        const int kind = c.type & ~3;
        if (!c.pivot) {
            single(kind, k, v, u, s);
            skipChildren(c);
            return;
        }
        // A pivot makes its children work about a shifted point. With a translation of 5 and a
        // child scaling by 3, x = 7 becomes 2, then 6, then 11.
        before(kind, k, v, u, s);
        applyList(c.children);
        after(kind, k, v, s);
    }

    void applyChildren(const Controller& c) {
        if (c.pivot)
            applyList(c.children);
        else
            skipChildren(c);
    }
    // Keeps the cursor in step when children are not applied; without it every later controller
    // would take a wrong state.
    void skipChildren(const Controller& c) { cursor_ += static_cast<size_t>(CountTree(c.children)); }

    // Axis types address one of three components; a stored type with axis bits 3 names
    // none and leaves the point alone.
    float* axis(int k) { return k < 3 ? &Component(p_.position, k) : nullptr; }
    void rotate(int k, float theta) {
        if (k < 3) RotateAbout(p_.position, k, theta);
    }

    // The world's up axis in the emitter's frame, turned back by the birth rotation in
    // the systems that apply it afterwards.
    void gravity(float d) {
        const Emitter* e = p_.owner;
        if (!e) return;
        // Row 2 of the inverse frame matrix is the image of the world's z axis, so d counts world
        // units even when the frame is scaled.
        Vect3f g{e->inverseFrameMatrix.m[2][0], e->inverseFrameMatrix.m[2][1], e->inverseFrameMatrix.m[2][2]};
        g = g * d;
        if (HasBirthPose(e)) p_.birthRotation.rotateInverse(g);
        p_.position = p_.position + g;
    }

    void single(int kind, int k, float v, float u, ControllerState& s) {
        float* pk = axis(k);
        switch (kind) {
            case EmitterData::TRANSLATION_X:
                if (pk) *pk += v;
                break;
            case EmitterData::VELOCITY_X:
                // The position restarts from zero each update, so the whole integral is added, not
                // just this frame's u.
                s.D += u;
                if (pk) *pk += s.D;
                break;
            case EmitterData::ACCELERATION_X:
                // The speed E is raised before the distance D uses it. With v = 10 and dt = 0.1, D
                // is 0.1 after the first update and 0.3 after the second.
                s.E += u;
                s.D += dt_ * s.E;
                if (pk) *pk += s.D;
                break;
            case EmitterData::ROTATION_X:
                rotate(k, v);
                break;
            case EmitterData::ANGULAR_VELOCITY_X:
                s.D += u;
                rotate(k, s.D);
                break;
            case EmitterData::SCALE_X:
                if (pk) *pk *= v;
                break;
            case EmitterData::PARENT_VELOCITY:
                p_.followParent(v, dt_, true);
                break;
            case EmitterData::PARENT_POSITION:
                p_.followParent(v, dt_, false);
                break;
            case EmitterData::GRAVITY_VELOCITY:
                s.D += u;
                gravity(s.D);
                break;
            case EmitterData::GRAVITY_ACCELERATION:
                s.E += u;
                s.D += dt_ * s.E;
                gravity(s.D);
                break;
            default:  // the ancestor types act only as pivots
                break;
        }
    }

    // Undoes the controller's own transform before the children run. The integrals advance here
    // and not in after(), so they grow once per update. Parent-following and gravity types fall to
    // the default and only let their children act.
    void before(int kind, int k, float v, float u, ControllerState& s) {
        float* pk = axis(k);
        switch (kind) {
            case EmitterData::TRANSLATION_X:
                if (pk) *pk -= v;
                break;
            case EmitterData::VELOCITY_X:
                s.D += u;
                if (pk) *pk -= s.D;
                break;
            case EmitterData::ACCELERATION_X:
                s.E += u;
                s.D += dt_ * s.E;
                if (pk) *pk -= s.D;
                break;
            case EmitterData::ROTATION_X:
                rotate(k, -v);
                break;
            case EmitterData::ANGULAR_VELOCITY_X:
                s.D += u;
                rotate(k, -s.D);
                break;
            case EmitterData::SCALE_X:
                // The epsilon keeps a scale of 0 from dividing by zero; after() then multiplies by
                // v and brings the component to 0.
                if (pk) *pk /= v + kEmitterEpsilon;
                break;
            case EmitterData::PARENT_1:
                p_.followAncestor(1, v, false);
                break;
            case EmitterData::PARENT_2:
                p_.followAncestor(2, v, false);
                break;
            default:
                break;
        }
    }

    void after(int kind, int k, float v, ControllerState& s) {
        float* pk = axis(k);
        switch (kind) {
            case EmitterData::TRANSLATION_X:
            case EmitterData::VELOCITY_X:
            case EmitterData::ACCELERATION_X:
                // Adds back the same s.D that before() subtracted; the children have states of
                // their own and cannot have changed it.
                if (pk) *pk += kind == EmitterData::TRANSLATION_X ? v : s.D;
                break;
            case EmitterData::ROTATION_X:
                rotate(k, v);
                break;
            case EmitterData::ANGULAR_VELOCITY_X:
                rotate(k, s.D);
                break;
            case EmitterData::SCALE_X:
                if (pk) *pk *= v;
                break;
            case EmitterData::PARENT_1:
                p_.followAncestor(1, v, true);
                break;
            case EmitterData::PARENT_2:
                p_.followAncestor(2, v, true);
                break;
            default:
                break;
        }
    }

    Particle& p_;
    float dt_;
    float step_;
    size_t cursor_ = 0;
};

}  // namespace

void Particle::startControllers() {
    if (!owner || !owner->description) return;
    size_t cursor = 0;
    auto start = [](const Controller& c, ControllerState& s) { s.value.sample(c.value); };
    ForEachState(owner->description->controllers, controllerStates, cursor, start);
}

void Particle::rewindControllers() {
    if (!owner || !owner->description) return;
    size_t cursor = 0;
    // Only the curve is rewound; D and E keep what they have gathered, so the distance or angle
    // does not jump back.
    auto rewind = [](const Controller&, ControllerState& s) { s.value.rewind(); };
    ForEachState(owner->description->controllers, controllerStates, cursor, rewind);
}

void Particle::applyControllers(float dt, float step) {
    // Kept because the position is rebuilt below and the velocity is the difference: 0.5 units in
    // 0.1 s gives 5 units per second.
    const Vect3f old = position;
    parentHandled = false;
    position = Vect3f{0, 0, 0};
    if (owner && owner->description) Program(*this, dt, step).applyList(owner->description->controllers);
    // Without a parent controller the birth rotation and origin must still be applied; amount 0
    // adds neither inherited motion before an impact nor the parent's position.
    if (!parentHandled) followParent(0, dt, true);
    velocity = (position - old) / std::fmax(dt, kEmitterEpsilon);
}

void Particle::followParent(float amount, float dt, bool isVelocity) {
    // Tells applyControllers that the origin is already in the position, so it is not added a
    // second time.
    parentHandled = true;
    const bool birthPose = HasBirthPose(owner);
    if (birthPose) birthRotation.rotateInPlace(position);
    // After an impact the amount is ignored: the origin moves with the full inherited velocity and
    // the parent's position no longer counts.
    if (impacted) {
        origin = origin + inheritedVelocity * dt;
        position = position + origin;
        return;
    }
    // The origin persists between updates, so this movement adds up. An inherited speed of 4 with
    // amount 0.5 and dt 0.1 moves it by 0.2.
    if (isVelocity) origin = origin + inheritedVelocity * (amount * dt);
    position = position + origin;
    if (birthPose || !owner) return;
    if (const Particle* p = parent(); p && p->owner)
        position = position + PositionInFrame(*p->owner, p->position, *owner) * amount;
}

// A pivot calls this twice, subtracting and then adding the same offset, so its children act
// relative to the ancestor. If the chain of parents is broken, both calls do nothing.
void Particle::followAncestor(int n, float amount, bool add) {
    const Particle* ancestor = parent();
    if (ancestor && n == 2) ancestor = ancestor->parent();
    if (!ancestor || !ancestor->owner || !owner) return;
    const Vect3f q = PositionInFrame(*ancestor->owner, ancestor->position, *owner) * amount;
    position = add ? position + q : position - q;
}

Vect3f PositionInFrame(const Emitter& from, const Vect3f& position, const Emitter& to) {
    if (!FramesDiffer(from, to)) return position;
    // The inner call goes from the source frame to the world, the outer one from the world into
    // the target frame.
    return to.inverseFrameMatrix.transformPoint(from.frameMatrix.transformPoint(position));
}

// Converts direction and scale only; the movement of the frames themselves is not added to the
// velocity.
Vect3f VelocityInFrame(const Emitter& from, const Vect3f& velocity, const Emitter& to) {
    if (!FramesDiffer(from, to)) return velocity;
    return TransformDirection(to.inverseFrameMatrix, TransformDirection(from.frameMatrix, velocity));
}
