/*
 * Binary search finds the slot; an insertion shifts or reallocates elements, so references
 * returned earlier may no longer be valid.
 */
#include "core/math/util.h"

#include <algorithm>

int& sorted_pair_map_at(std::vector<std::pair<int, int>>& map, int key) {
    auto it = std::lower_bound(map.begin(), map.end(), key,
                               [](const std::pair<int, int>& e, int k) { return e.first < k; });
    if (it == map.end() || it->first != key) it = map.insert(it, {key, 0});
    return it->second;
}
