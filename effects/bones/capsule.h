// Bone references and collision capsules: the bones cloths bind to and the body shapes
// they collide with, read and written through refl archives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/tstring.h"
#include "refl/Archive.h"

// One bone of a skeleton, named and indexed (0 is the root, never offered for choice).
struct BoneSelector {
    TString<char> name;
    int32_t index = 0;

    // Plain archives: "bone" (the name) and "index". An editing archive with a BoneList in
    // its context offers that list instead; choosing a bone stores its name and index.
    void serialize(refl::Archive& ar);
};

// One entry of an editor's bone list.
struct BoneListEntry {
    std::string label;  // the name after "- " once for every level below the root's children
    TString<char> name;
    int32_t index = 0;
};

// The bones an editor offers: put into the editing archive's context (setContext) by the
// record that knows the skeleton, read by BoneSelector::serialize.
struct BoneList {
    std::vector<BoneListEntry> entries;
};

// The skeleton's bones in depth-first order (children in index order) without the root.
// parents[i] is the parent of bone i; bone 0 is the root. A bone whose parent is not an
// earlier bone is not reached from the root and is left out.
BoneList BuildBoneList(std::span<const TString<char>> names, std::span<const int32_t> parents);

// The bone axis a capsule lies along; stored as "X", "Y", "Z", "_X", "_Y", "_Z".
enum class CapsuleAxis : int32_t { X = 0, Y = 1, Z = 2, NegX = 3, NegY = 4, NegZ = 5 };

// Registers CapsuleAxis with refl (start-up; a second call does nothing).
bool RegisterCapsuleAxes();

// A collision shape on a body bone.
struct Capsule {
    BoneSelector bone;
    CapsuleAxis axis = CapsuleAxis::Z;
    float radius = 0.2f;
    float length = 0.2f;
    float offsetX = 0;
    float offsetY = 0;
    float offsetZ = 0;

    void serialize(refl::Archive& ar);

    // The unit vector of the axis in the bone's frame.
    static Vect3f axisVector(CapsuleAxis axis);
};
