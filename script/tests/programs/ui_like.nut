// A small program in the style of interface scripts: widgets, handlers, formatting.
class Widget {
  name = null
  children = null
  handlers = null
  static registry = {}
  constructor(n) {
    name = n
    children = []
    handlers = {}
    Widget.registry[n] <- this
  }
  function add(w) { children.append(w); return this }
  function on(ev, fn) { handlers[ev] <- fn; return this }
  function fire(ev, ...) {
    if (!(ev in handlers)) return null
    local args = [this]
    foreach (a in vargv) args.append(a)
    return handlers[ev].acall(args)
  }
  function find(n) {
    if (name == n) return this
    foreach (c in children) {
      local r = c.find(n)
      if (r) return r
    }
    return null
  }
  function _tostring() { return "Widget(" + name + ")" }
}
class Button extends Widget {
  caption = ""
  constructor(n, cap) { base.constructor(n); caption = cap }
  function _tostring() { return "Button(" + name + ":" + caption + ")" }
}
local root = Widget("root")
local win = Widget("login")
root.add(win)
local clicks = 0
win.add(Button("ok", "OK").on("lbClick", function(x, y) { clicks++; return format("%s at %d,%d", caption, x, y) }))
win.add(Button("cancel", "Cancel"))
print(root.find("ok").fire("lbClick", 3, 4) + " " + clicks + "\n")
print(root.find("cancel") + " " + root.find("nope") + " " + Widget.registry.len() + "\n")
print((root.find("cancel").fire("lbClick") == null) + "\n")
local names = []
local function walk(w, depth) {
  names.append(format("%*s%s", depth * 2, "", w.name))
  foreach (c in w.children) walk(c, depth + 1)
}
// a local function is not visible inside itself, so recursion goes through an outer
local walker = null
walker = function(w, depth) {
  names.append(format("%s%s", depth > 0 ? "-" : "", w.name))
  foreach (c in w.children) walker(c, depth + 1)
}
walker(root, 0)
print(names.reduce(@(a, b) a + " " + b) + "\n")
local labels = { hp = "Health", mp = "Mana" }
local text = "Your <hp> and <mp>"
foreach (k, v in labels) {
  local at = text.find("<" + k + ">")
  if (at != null) text = text.slice(0, at) + v + text.slice(at + k.len() + 2)
}
print(text + "\n")
