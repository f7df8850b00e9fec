/*
 * Serializes bone references and capsules and lists a skeleton's bones for choosing. BuildBoneList
 * flattens the hierarchy; an editor puts the result in its archive's context, where
 * BoneSelector::serialize finds it and trades the name and index fields for a choice.
 * Capsule::serialize goes through the selector for its bone and stores the axis by its registered
 * name, so RegisterCapsuleAxes must have run before.
 */
#include "effects/bones/capsule.h"

#include <iterator>
#include <utility>

#include "refl/StringAdapters.h"
#include "widgets/values/decorators.h"

void BoneSelector::serialize(refl::Archive& ar) {
    const BoneList* list = ar.isEdit() ? ar.context<BoneList>() : nullptr;
    if (!list) {
        ar(name, "bone", nullptr);
        ar(index, "index", nullptr);
        return;
    }
    refl::StringListValue::List labels;
    int chosen = -1;
    for (const BoneListEntry& e : list->entries) {
        // Matched by name, not index, and the first of several equal names wins. Without a match
        // chosen stays -1.
        if (chosen < 0 && e.name.view() == name.view()) chosen = static_cast<int>(labels.size());
        labels.push_back(e.label);
    }
    refl::StringListValue choice(std::move(labels), chosen);
    if (!ar(choice, "bone", "^") || !ar.isInput()) return;
    // An index outside the list, such as -1 for no choice, keeps the old name and index.
    if (choice.index() < 0 || choice.index() >= static_cast<int>(list->entries.size())) return;
    const BoneListEntry& picked = list->entries[choice.index()];
    name = picked.name;
    index = picked.index;
}

BoneList BuildBoneList(std::span<const TString<char>> names, std::span<const int32_t> parents) {
    // Lists of unequal length are cut to the shorter.
    const size_t count = names.size() < parents.size() ? names.size() : parents.size();
    // Children of every bone in index order; only earlier bones can be parents, so the
    // walk from the root always ends.
    std::vector<std::vector<int32_t>> children(count);
    for (size_t i = 1; i < count; ++i)
        if (parents[i] >= 0 && static_cast<size_t>(parents[i]) < i) children[parents[i]].push_back(int32_t(i));

    BoneList list;
    if (count == 0) return list;
    struct Visit {
        int32_t bone;
        int depth;  // 0 for the root's children
    };
    std::vector<Visit> stack;
    // Pushed in reverse because the stack pops the last one first: children 1 and 3 go in as 3, 1
    // and come out as 1, 3.
    for (auto it = children[0].rbegin(); it != children[0].rend(); ++it) stack.push_back({*it, 0});
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        BoneListEntry e;
        // A bone two levels below the root's children gets "- - " before its name.
        for (int d = 0; d < v.depth; ++d) e.label += "- ";
        e.label.append(names[v.bone].c_str(), static_cast<size_t>(names[v.bone].length()));
        e.name = names[v.bone];
        e.index = v.bone;
        list.entries.push_back(std::move(e));
        const std::vector<int32_t>& c = children[v.bone];
        for (auto it = c.rbegin(); it != c.rend(); ++it) stack.push_back({*it, v.depth + 1});
    }
    return list;
}

bool RegisterCapsuleAxes() {
    refl::EnumDescription& d = refl::enumDescription<CapsuleAxis>();
    // X stands for the whole set, which is added together, so a second call adds no duplicates.
    if (d.indexOf(int(CapsuleAxis::X)) >= 0) return true;
    d.add(int(CapsuleAxis::X), "X", "X");
    d.add(int(CapsuleAxis::Y), "Y", "Y");
    d.add(int(CapsuleAxis::Z), "Z", "Z");
    d.add(int(CapsuleAxis::NegX), "_X", "-X");
    d.add(int(CapsuleAxis::NegY), "_Y", "-Y");
    d.add(int(CapsuleAxis::NegZ), "_Z", "-Z");
    return true;
}

void Capsule::serialize(refl::Archive& ar) {
    ar(bone, "bone", "^");
    ar(axis, "axis", "^>30>");
    // Editors get sliders over the ranges authors may enter; other archives the floats.
    struct Field {
        float& value;
        float min, max;
        const char* name;
        const char* label;
    };
    const Field fields[] = {
        {radius, 0, 1, "radius", "Radius"},
        {length, 0, 1, "length", "Length"},
        {offsetX, -0.5f, 0.5f, "offsetX", "X offset"},
        {offsetY, -0.5f, 0.5f, "offsetY", "Y offset"},
        {offsetZ, -0.5f, 0.5f, "offsetZ", "Z offset"},
    };
    for (const Field& f : fields) {
        ww::SliderDecoratorf slider(f.value, f.min, f.max, 0.01f);
        ar(slider, f.name, f.label);
    }
}

Vect3f Capsule::axisVector(CapsuleAxis axis) {
    static constexpr Vect3f kAxes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    // As unsigned, a negative value turns large: -1 becomes 4294967295 and fails the table check
    // along with 6 and above.
    const auto i = static_cast<uint32_t>(axis);
    // A value outside the enumeration (never read from an archive, which accepts only the
    // registered names) gives the default axis rather than a read past the table.
    return i < std::size(kAxes) ? kAxes[i] : kAxes[int(CapsuleAxis::Z)];
}
