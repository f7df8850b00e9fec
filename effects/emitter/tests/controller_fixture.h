// Controller trees for the emitter tests and benchmark.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "effects/data/emitter_data.h"

namespace emitter_test {

using Controller = EmitterData::Controller;

// A controller of constant value.
inline Controller Make(EmitterData::ControllerType type, float value, bool pivot = false,
                       std::vector<Controller> children = {}, bool enabled = true) {
    Controller c;
    c.type = type;
    c.value.keys[0].value = value;
    c.pivot = pivot;
    c.enabled = enabled;
    c.children = std::move(children);
    return c;
}

inline int32_t CountTree(const std::vector<Controller>& list) {
    int32_t n = 0;
    for (const Controller& c : list) n += 1 + CountTree(c.children);
    return n;
}

// The tree and its count, as a read would leave them.
inline void SetControllers(EmitterData& d, std::vector<Controller> list) {
    d.controllerCount = CountTree(list);
    d.controllers = std::move(list);
}

}  // namespace emitter_test
