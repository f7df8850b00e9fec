/*
 * Moves cloth descriptions through an archive with one code path for reading, writing and editing,
 * and answers the geometric questions asked of a finished description. During an edit, the part
 * names come first, because the bone lists offered to the later bone references are built from
 * them and lent to the archive through its context. A plain read also normalises the bind weights.
 * The queries then work on the stored fields alone: name matching finds binds and grid cells, and
 * the wind sums noise samples drawn from one shared generator.
 */
#include "effects/data/cloth_data.h"

#include <cctype>
#include <charconv>

#include "effects/cloth/value_noise.h"
#include "refl/MathSerialize.h"
#include "refl/StringAdapters.h"

namespace {

// Divisors that may be 0 get this added.
constexpr float kEpsilon = 1.1920929e-7f;

// The decimal number at the start of the text (0 when there is none or it does not fit).
int32_t numberAt(std::string_view text) {
    // Parsing stops at the first character that cannot belong to the number, so "12_03" gives 12
    // and "07" gives 7.
    int32_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return 0;
    return value;
}

// The cast matters because std::isdigit is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The wind's noise: one for the process (main thread only), so consecutive samples in the
// same cell reuse its corner values.
ValueNoise3& windNoise() {
    static ValueNoise3 noise;
    return noise;
}

// Editing against a model: the part name chosen from the model's parts (a plain text
// field when it has none).
void serializePartName(refl::Archive& ar, const ClothEditModel* model, std::string& value, const char* name,
                       const char* label) {
    if (!model || model->parts.empty()) {
        ar(value, name, label);
        return;
    }
    refl::StringListValue::List names;
    // Names are added in part order, so the index chosen below leads straight back to the same
    // part.
    for (const ClothEditModel::Part& part : model->parts) names.emplace_back(part.name.view());
    refl::StringListValue choice(std::move(names), value.c_str());
    // When writing, the choice has already gone out and value must stay as it is.
    if (!ar(choice, name, label) || !ar.isInput()) return;
    // An index outside the parts leaves the old name in place.
    if (choice.index() >= 0 && choice.index() < static_cast<int>(model->parts.size()))
        value.assign(model->parts[static_cast<size_t>(choice.index())].name.view());
}

// Offers the bone list (when there is one) to the bone references serialized while it
// lives; the archive's earlier list comes back afterwards.
class BoneListScope {
 public:
    // The previous list is captured before the new one is set. A null list makes the scope do
    // nothing, so an outer list stays on offer instead of being cleared.
    BoneListScope(refl::Archive& ar, BoneList* list) : ar_(ar), previous_(ar.context<BoneList>()), active_(list != nullptr) {
        if (active_) ar.setContext(list);
    }
    ~BoneListScope() {
        if (active_) ar_.setContext(previous_);
    }
    BoneListScope(const BoneListScope&) = delete;
    BoneListScope& operator=(const BoneListScope&) = delete;

 private:
    refl::Archive& ar_;
    BoneList* previous_;
    bool active_;
};

}  // namespace

// The first part with exactly this name wins. The list is built anew on each call.
BoneList ClothEditModel::boneList(std::string_view part) const {
    for (const Part& p : parts)
        if (p.name.view() == part) return BuildBoneList(p.bones, p.parents);
    return {};
}

void ClothData::SD::serialize(refl::Archive& ar) {
    ar(stiffness, "stiffness", "^stiffness");
    ar(damping, "damping", "^damping");
}

void ClothData::Prm::serialize(refl::Archive& ar) {
    ar(stretch, "stretch", "Stretch");
    ar(shear, "shear", "Shear");
    ar(bend, "bend", "Bend");
    ar(damping, "damping", "Damping");
    ar(damping2, "damping2", "Damping2");
    ar(straightenForce, "straightenForce", "Straighten force");
    ar(inertia, "inertia", "Inertia");
    ar(force, "force", "Force");
    ar(use, "use", "^");
}

// A t of 1 gives f and 0 gives s; with t = 0.25, values 80 and 40 mix to 20 + 30 = 50. t is not
// clamped, so values outside 0..1 extrapolate. Each field depends only on its own counterparts, so
// the target may also be one of the two sources.
void ClothData::Prm::lerp(float t, const Prm& f, const Prm& s) {
    const auto mix = [t](float a, float b) { return a * t + b * (1 - t); };
    const auto mixSD = [&mix](const SD& a, const SD& b) { return SD{mix(a.stiffness, b.stiffness), mix(a.damping, b.damping)}; };
    stretch = mixSD(f.stretch, s.stretch);
    shear = mixSD(f.shear, s.shear);
    bend = mixSD(f.bend, s.bend);
    damping = mix(f.damping, s.damping);
    damping2 = mix(f.damping2, s.damping2);
    straightenForce = mix(f.straightenForce, s.straightenForce);
    inertia = mix(f.inertia, s.inertia);
    force = Vect3f(mix(f.force.x, s.force.x), mix(f.force.y, s.force.y), mix(f.force.z, s.force.z));
}

void ClothData::BindNode::serialize(refl::Archive& ar) {
    ar(bone, "bone", "^");
    ar(weight, "weight", "^");
}

void ClothData::Bind::serialize(refl::Archive& ar) {
    // An edited cloth offers the cape's bones for the held bone and the body's for its nodes.
    ClothBoneLists* lists = ar.isEdit() ? ar.context<ClothBoneLists>() : nullptr;
    {
        // The two scopes sit in separate blocks so that the cape's list is withdrawn before the
        // body's is offered.
        const BoneListScope cape(ar, lists ? &lists->cape : nullptr);
        ar(bone, "bone", "^");
    }
    {
        const BoneListScope body(ar, lists ? &lists->body : nullptr);
        ar(nodes, "nodes", "^");
    }
    // Weights under edit stay as entered; rescaling them would change the other nodes' numbers
    // whenever one is edited.
    if (!ar.isInput() || ar.isEdit()) return;
    float sum = 0;
    // Weights 1 and 3 sum to 4 and become about 0.25 and 0.75. If all are 0, the epsilon keeps the
    // division defined and they stay 0.
    for (const BindNode& n : nodes) sum += n.weight;
    for (BindNode& n : nodes) n.weight /= sum + kEpsilon;
}

void ClothData::Harmonic::serialize(refl::Archive& ar) {
    ar(enable, "enable", "^");
    ar(AyMin, "AyMin", "^Ay");
    ar(AyMax, "AyMax", "^..");
    ar(Ax, "Ax", "^Ax");
    ar(Az, "Az", "^Az");
    ar(fx, "fx", "^Fx");
    ar(fy, "fy", "^Fy");
    ar(velocity, "velocity", "^Vy");
}

Vect3f ClothData::Harmonic::sample(const Vect3f& p, float t) const {
    // With fx = 1, ten columns make one unit of noise space. Only x and y of the point matter; z
    // is ignored.
    Vect2f q(fx * p.x * 0.1f, fy * p.y * 0.1f);
    // The shift is applied after the 0.1 scaling, so velocity counts in noise units per second,
    // not in rows.
    q.y -= velocity * t;
    const Vect3f n = windNoise()(q);
    // The middle channel is remapped from -1..1: with the default AyMin 0 and AyMax 1, a noise
    // value of -1 gives 0, 0 gives 0.5 and 1 gives 1.
    return Vect3f(n.x * Ax, AyMin + (AyMax - AyMin) * (n.y + 1) * 0.5f, n.z * Az);
}

Vect3f ClothData::windAt(const Vect3f& p, int64_t clockMs) const {
    // A clock of 2500 ms with a time scale of 2 gives t = 5. The scale changes how fast the
    // pattern moves, not its strength.
    const float t = noiseTimeScale * static_cast<float>(clockMs) / 1000.0f;
    Vect3f sum;
    for (const Harmonic& h : harmonics) {
        if (h.enable) sum += h.sample(p, t);
    }
    return sum * noiseScale;
}

void ClothData::serialize(refl::Archive& ar) {
    // Outside an edit the model is ignored even if the context holds one, and the names travel as
    // plain text.
    const ClothEditModel* model = ar.isEdit() ? ar.context<ClothEditModel>() : nullptr;
    ar(name, "name", "^!!>");
    serializePartName(ar, model, skeletonName, "skeletonName", "Skeleton name");
    serializePartName(ar, model, capeName, "capeName", "Cape name");
    ar(capeMask, "capeMask", "Bone mask");
    ar(radius, "radius", "Bone radius");
    ar(steps, "steps", "Steps");
    ar(dt, "dt", "dt");
    ar(timeFactor, "timeFactor", "Time factor");
    ar(linearVelocityMax, "linearVelocityMax", "Linear velocity max");
    ar(angularVelocityMax, "angularVelocityMax", "Angular velocity max");
    ar(hair, "hair", "^hair");
    ar(slow, "slow", "slow");
    ar(fast, "fast", "fast");
    // Built from the names as they stand now, so a changed skeleton or cape name offers
    // the new part's bones.
    ClothBoneLists lists;
    // Kept for restoring below, since lists is a local and the archive must not hold its address
    // after this method returns.
    ClothBoneLists* previous = ar.context<ClothBoneLists>();
    if (model) {
        lists = {model->boneList(capeName), model->boneList(skeletonName)};
        ar.setContext(&lists);
    }
    {
        // The pivot belongs to the body skeleton, so it gets that list directly; the binds pick
        // between both lists themselves.
        const BoneListScope body(ar, model ? &lists.body : nullptr);
        ar(pivotBone, "pivotBone", "Pivot bone");
    }
    ar(binds, "binds", "Binds");
    if (model) ar.setContext(previous);
    ar(noiseScale, "noiseScale", "Wind scale");
    ar(noiseTimeScale, "noiseTimeScale", "Wind time scale");
    ar(harmonics, "harmonics", "Wind harmonics");
}

// The match is by containment, so the order of binds decides between several candidates. The
// result points into binds and becomes invalid when that vector reallocates.
const ClothData::Bind* ClothData::findBind(std::string_view clothBoneName) const {
    for (const Bind& b : binds) {
        if (!b.nodes.empty() && b.bone.name.view().find(clothBoneName) != std::string_view::npos) return &b;
    }
    return nullptr;
}

// With the mask "cape", "cape3_07" gives row 3, column 7, and "cape12_5" gives row 12, column 5.
// On false, row and column are left untouched.
bool ClothData::gridPosition(std::string_view boneName, int32_t& row, int32_t& column) const {
    const size_t at = boneName.find(capeMask);
    if (at == std::string_view::npos) return false;
    const size_t digit = at + capeMask.size();
    if (digit >= boneName.size() || !isDigit(boneName[digit])) return false;
    row = numberAt(boneName.substr(digit));
    // Skips the row's digits and the separator: 2 characters for "3_", 3 for "12_". The length
    // test comes first so that a name ending at the digit is not read past its end.
    const size_t columnAt = digit + (digit + 1 < boneName.size() && boneName[digit + 1] == '_' ? 2 : 3);
    column = columnAt < boneName.size() ? numberAt(boneName.substr(columnAt)) : 0;
    return true;
}
