// Cloth descriptions: which model parts carry the body and the cloth, which cloth bones
// form the simulated grid and which are held by body bones, the solver's step sizes, a
// parameter set for a still and for a fast moving body, and the wind. Stored inside an
// effect record; the solver reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/math/vec.h"
#include "effects/bones/capsule.h"
#include "refl/Archive.h"

// The model a cloth is edited against, put into an editing archive's context by the
// editor: its parts' names and each part's skeleton. The cloth offers the part names for
// its skeleton and cape names, and the bone lists of those parts for its bone references.
struct ClothEditModel {
    struct Part {
        TString<char> name;
        std::vector<TString<char>> bones;  // bone 0 is the root
        std::vector<int32_t> parents;      // of every bone
    };
    std::vector<Part> parts;

    // The bone list of the named part's skeleton; empty for a part the model lacks.
    BoneList boneList(std::string_view part) const;
};

// The two bone lists an edited cloth offers while its binds are written or read: the
// cape part's for the held bones, the body's for the bones that hold them.
struct ClothBoneLists {
    BoneList cape;
    BoneList body;
};

struct ClothData {
    // A spring's pair.
    struct SD {
        float stiffness = 0;
        float damping = 0;

        void serialize(refl::Archive& ar);
    };

    // One parameter set.
    struct Prm {
        SD stretch{50, 5};
        SD shear{5, 0.5f};
        SD bend{0.1f, 0.01f};
        float damping = 1.0f;
        float damping2 = 0.1f;
        float straightenForce = 0;
        float inertia = 0.5f;
        Vect3f force{0, 0, -10};  // a constant acceleration; z is up
        bool use = true;

        void serialize(refl::Archive& ar);
        // Every field but use becomes fast * t + slow * (1 - t).
        void lerp(float t, const Prm& fast, const Prm& slow);
    };

    // A body bone holding a cloth bone, with its share.
    struct BindNode {
        BoneSelector bone;
        float weight = 1.0f;

        void serialize(refl::Archive& ar);
    };

    // A cloth bone held by body bones.
    struct Bind {
        BoneSelector bone;  // of the cloth skeleton
        std::vector<BindNode> nodes;  // of the body skeleton

        // Reading (but not editing) normalises the node weights to a sum of 1.
        void serialize(refl::Archive& ar);
    };

    // One wind wave.
    struct Harmonic {
        bool enable = true;
        float AyMin = 0;
        float AyMax = 1;
        float Ax = 0;
        float Az = 0;
        float fx = 1;
        float fy = 1;
        float velocity = 1;

        void serialize(refl::Archive& ar);
        // The wave at the cloth point p (grid column, row) at t seconds: the noise at
        // (fx p.x, fy p.y) / 10 moved along y by velocity t, its channels scaled to
        // (Ax, AyMin..AyMax, Az).
        Vect3f sample(const Vect3f& p, float t) const;
    };

    void serialize(refl::Archive& ar);

    // The first bind whose bone name contains the name and that has at least one node;
    // null when there is none.
    const Bind* findBind(std::string_view clothBoneName) const;

    // Whether the cloth bone of that name belongs to the grid: its name contains capeMask
    // and a digit follows the first occurrence. The row is the number at that digit; the
    // column is the number 2 characters further when "_" follows the digit, else 3
    // characters further (rows of one or two digits), 0 when that lies past the name.
    bool gridPosition(std::string_view boneName, int32_t& row, int32_t& column) const;

    // The wind at the cloth point p (grid column, row) at the game clock's milliseconds:
    // the sum of the enabled harmonics at noiseTimeScale x the clock in seconds, times
    // noiseScale.
    Vect3f windAt(const Vect3f& p, int64_t clockMs) const;

    std::string name = "Cloth";
    std::string skeletonName;  // the model part whose skeleton is the body
    std::string capeName;      // the model part with the cloth mesh and skeleton
    std::string capeMask;      // name stem of the grid bones
    float radius = 0.01f;
    int32_t steps = 1;
    float dt = 0.01f;
    float timeFactor = 1.0f;
    float linearVelocityMax = 5.0f;
    float angularVelocityMax = 10.0f;
    bool hair = false;
    Prm slow;
    Prm fast;
    BoneSelector pivotBone;  // of the body skeleton
    std::vector<Bind> binds;
    float noiseScale = 1.0f;
    float noiseTimeScale = 1.0f;
    std::vector<Harmonic> harmonics;
};
