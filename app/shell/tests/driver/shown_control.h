// The control a path names, as the driver's steps and the location frame benchmark find
// the controls they click.
#pragma once
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "interface/core/ui.h"

// The first shown control of that name below `c`: a child before the children's
// children (so a window's name finds the window, not a quick-bar button of that name),
// and among the rows of a list the first whose control is shown.
inline Control* shownChild(Control* c, const std::string& name) {
  for (Control* child = c->firstChild(); child; child = child->nextSibling())
    if (!(child->flags & Control::hidden) && child->name.view() == name) return child;
  for (Control* child = c->firstChild(); child; child = child->nextSibling())
    if (!(child->flags & Control::hidden))
      if (Control* found = shownChild(child, name)) return found;
  return nullptr;
}

// Every shown control of that name below `c`, in the order shownChild looks.
inline void shownChildren(Control* c, const std::string& name, std::vector<Control*>& found) {
  for (Control* child = c->firstChild(); child; child = child->nextSibling())
    if (!(child->flags & Control::hidden) && child->name.view() == name) found.push_back(child);
  for (Control* child = c->firstChild(); child; child = child->nextSibling())
    if (!(child->flags & Control::hidden)) shownChildren(child, name, found);
}

// The control at a path of names: a shown window (a child of the interface root), then
// below it each the first shown control of its name below the one before; null while
// there is none. A name below the window may end in ":n" for the n-th such control
// (from 1), as for the second row of a list ("portrait:2").
inline Control* shownControl(const std::string& path) {
  Control* c = &ui().root;
  std::istringstream names(path);
  for (std::string name; std::getline(names, name, '/');) {
    if (c == &ui().root) {
      c = c->findChild(name, false);
      if (c && (c->flags & Control::hidden)) c = nullptr;
    } else if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
      std::vector<Control*> found;
      shownChildren(c, name.substr(0, colon), found);
      const long n = std::strtol(name.c_str() + colon + 1, nullptr, 10);
      c = n >= 1 && std::size_t(n) <= found.size() ? found[std::size_t(n - 1)] : nullptr;
    } else {
      c = shownChild(c, name);
    }
    if (!c) return nullptr;
  }
  return c;
}
