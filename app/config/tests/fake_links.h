// A test stand-in for the input module's bindings.
#pragma once
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/config/config.h"
#include "app/config/links.h"

namespace config_test {

// The input module's bindings: (slot, action) -> scans.
struct FakeInput {
  static std::map<std::pair<int, int>, Config::Scans>& bindings() {
    static std::map<std::pair<int, int>, Config::Scans> b;
    return b;
  }
  static std::vector<std::tuple<int, int, int, int, int, int>>& setCalls() {
    static std::vector<std::tuple<int, int, int, int, int, int>> calls;
    return calls;
  }
  static bool get(int slot, int action, int& scan, int& m1, int& m2, int& m3) {
    auto it = bindings().find({slot, action});
    if (it == bindings().end()) return false;
    scan = it->second.scan, m1 = it->second.mod1, m2 = it->second.mod2, m3 = it->second.mod3;
    return true;
  }
  static void set(int scan, int action, int slot, int m1, int m2, int m3) {
    setCalls().emplace_back(scan, action, slot, m1, m2, m3);
  }
  // Default bindings of a few actions: bag on B, equipment on C, skill 1 on 1 with the
  // second slot Ctrl+1, the screenshot on Print screen.
  static void install() {
    bindings().clear();
    setCalls().clear();
    bindings()[{0, 34}] = {48, 0, 0, 0};
    bindings()[{0, 35}] = {46, 0, 0, 0};
    bindings()[{0, 8}] = {2, 0, 0, 0};
    bindings()[{1, 8}] = {2, 239, 0, 0};
    bindings()[{0, 48}] = {183, 0, 0, 0};
    ConfigLinks& l = configLinks();
    l.getBinding = &get;
    l.setBinding = &set;
  }
  static void uninstall() {
    ResetConfigLinks();
  }
};

}  // namespace config_test
