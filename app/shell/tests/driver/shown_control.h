// The control a path names, as the driver's steps and the location frame benchmark find
// the controls they click.
#pragma once
#include <sstream>
#include <string>

#include "interface/core/ui.h"

// The control at a path of names below the interface root, separated by '/', when it and
// every control above it are shown; null otherwise.
inline Control* shownControl(const std::string& path) {
  Control* c = &ui().root;
  std::istringstream names(path);
  for (std::string name; std::getline(names, name, '/');) {
    c = c->findChild(name, true);
    if (!c) return nullptr;
  }
  for (const Control* up = c; up != &ui().root; up = up->parent())
    if (!up || (up->flags & Control::hidden)) return nullptr;
  return c;
}
