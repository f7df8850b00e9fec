// values a frame holds are released when it returns, in every slot of a wide frame
local refs = []
function holder(pos) {
  local a = 0, b = 1, c = 2, d = 3, e = 4, f = 5, g = 6, h = 7
  local obj = { tag = pos }
  refs.append(obj.weakref())
  if (pos == 0) a = obj
  else if (pos == 3) d = obj
  else if (pos == 4) e = obj
  else if (pos == 7) h = obj
  return pos
}
foreach (p in [0, 3, 4, 7, 9]) holder(p)
local alive = 0
foreach (r in refs) if (r != null) alive++  // an array slot reads through its weak reference
print("alive after return: " + alive + "\n")
// the returned value survives its frame; a returned local captured by a closure keeps both
function make() { local t = { n = 1 }; return t }
print(make().n + "\n")
function counter() {
  local c = { n = 0 }
  local inc = function() { c.n++; return c.n }
  inc()
  return [c, inc]
}
local pair = counter()
print(pair[1]() + " " + pair[0].n + "\n")
// a function without a return value gives null, and overwrites the call's register
function nothing() {}
local r = 5
r = nothing()
print((r == null) + "\n")
// receivers held only by a temporary register
class Box {
  v = 0
  constructor(x) { v = x }
  function get() { return v }
  function self() { return this }
}
print(Box(3).get() + " " + Box(4).self().self().get() + "\n")
function tbl() { return { f = function() { return "from " + this.name }, name = "table" } }
print(tbl().f() + "\n")
// methods, fields holding functions and static members of instances
class Holder {
  fn = null
  static s = "static"
  constructor() { fn = function() { return "field function" } }
  function m() { return "method" }
}
local hd = Holder()
print(hd.m() + " " + hd.fn() + " " + hd.s + "\n")
try { hd.m = 1 } catch (e) { print("cannot set method: " + e + "\n") }
hd.fn = function() { return "replaced" }
print(hd.fn() + "\n")
// the callee's this is the receiver; plain calls get the caller's environment
local env = { name = "env", who = function() { return this.name } }
print(env.who() + "\n")
// deep but bounded recursion returns through every frame
function depth(n) { return n == 0 ? 0 : 1 + depth(n - 1) }
print(depth(5000) + "\n")
// argument count mismatches are errors on the fast and the slow call path
function two(a, b) { return a + b }
try { two(1) } catch (e) { print(e + "\n") }
try { two(1, 2, 3) } catch (e) { print(e + "\n") }
function defaults(a, b = 10) { return a + b }
print(defaults(1) + " " + defaults(1, 2) + "\n")
