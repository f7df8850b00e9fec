class V {
  x = 0; y = 0
  constructor(a, b) { x = a; y = b }
  function _add(o) { return V(x + o.x, y + o.y) }
  function _sub(o) { return V(x - o.x, y - o.y) }
  function _mul(k) { return V(x * k, y * k) }
  function _div(k) { return V(x / k, y / k) }
  function _modulo(k) { return V(x % k, y % k) }
  function _unm() { return V(-x, -y) }
  function _cmp(o) { return (x + y) <=> (o.x + o.y) }
  function _tostring() { return "(" + x + "," + y + ")" }
  function _typeof() { return "V" }
  function _call(env, a) { return x * a }
}
local a = V(1, 2), b = V(3, 4)
print((a + b) + " " + (b - a) + " " + (a * 3) + " " + (b / 2) + " " + (b % 3) + " " + (-a) + "\n")
print((a < b) + " " + (a > b) + " " + (a <= V(2, 1)) + " " + (a <=> b) + " " + typeof a + " " + a(10) + "\n")
print("text " + a + "\n")
// _get and _set on a class
class Props {
  store = null
  constructor() { store = {} }
  function _get(k) { if (k in store) return store[k]; throw null }
  function _set(k, v) { store[k] <- v * 2 }
}
local p = Props()
p.foo = 21
print(p.foo + " " + ("foo" in p.store) + "\n")
try { local z = p.bar } catch (e) { print(e + "\n") }
// table delegates with metamethods
local mt = {
  _get = function(k) { return "default:" + k }
  _set = function(k, v) { ::print("set " + k + "=" + v + "\n") }
  _newslot = function(k, v) { ::print("newslot " + k + "\n"); rawset(k, v) }
  _delslot = function(k) { ::print("delslot " + k + "\n"); rawdelete(k) }
  _add = function(o) { return "added " + o }
  _tostring = function() { return "T" }
  _nexti = function(prev) { return null }
  shared = "from delegate"
}
local t = { own = 1 }.setdelegate(mt)
print(t.own + " " + t.missing + " " + t.shared + " " + (t + 5) + " " + t + "\n")
t.nothere = 3
t.fresh <- 4
print(t.fresh + "\n")
delete t.fresh
print(("fresh" in t) + "\n")
// _nexti drives foreach over an instance
class Range {
  n = 0
  constructor(n) { this.n = n }
  function _nexti(prev) { local k = prev == null ? 0 : prev + 1; return k < n ? k : null }
  function _get(i) { return i * i }
}
foreach (k, v in Range(4)) print(k + ":" + v + " ")
print("\n")
// _call on a table through its delegate, clone keeps the delegate, attributes of methods
local callable = {}.setdelegate({ _call = function(self, a, b) { return a * b } })
print(callable(6, 7) + " " + (clone t).shared + "\n")
class WithAttrs {
  </ doc = "does things" /> function act() { return 1 }
}
print(WithAttrs.getattributes("act").doc + "\n")
