// Each case runs in a function of its own: a frame's temporaries hold values until it returns.

// a weak reference stored in a table slot reads as the object: indexing, typeof, rawget, foreach
function tableSlot() {
  local a = ["first", "second"]
  local t = {}
  t.thearray <- a.weakref()
  print(t.thearray[0] + " " + typeof t.thearray + " " + t.thearray.len() + " " + (t.thearray == a) + "\n")
  print(typeof t.rawget("thearray") + " " + t.rawget("thearray")[1] + " " + t["thearray"][1] + "\n")
  local types = function(c) { local s = ""; foreach (k, v in c) s += k + "=" + typeof v + " "; return s }
  print(types(t) + "\n")
  // the slot holds only the weak reference: the last strong one gone, it reads null
  a = null
  print(typeof t.thearray + " " + (t.thearray == null) + " " + ("thearray" in t) + " " + types(t) + "\n")
  t.fresh <- [1].weakref()
  print(typeof t.fresh + "\n")
}
tableSlot()

// a table referring to itself through a weak slot is no cycle: it goes with its last reference
function selfReference() {
  local selfish = { n = 1 }
  selfish.me <- selfish.weakref()
  local watch = { w = selfish.weakref() }
  print(selfish.me.n + " " + selfish.me.me.n + " ")
  selfish = null
  print(typeof watch.w + "\n")
}
selfReference()

// an object kept only by a cycle reads through until the collector breaks the cycle
function makeRing(watch) {
  local ring = {}
  ring.next <- { back = ring }
  watch.w <- ring.weakref()
}
function cycle() {
  local watch = {}
  makeRing(watch)
  local same = function(w) { return w.next.back == w }
  print(typeof watch.w + " " + same(watch.w) + " ")
  collectgarbage()
  print(typeof watch.w + "\n")
}
cycle()

// array elements, through the array's own functions too; a clone keeps the weak references
function arraySlots() {
  local obj = { name = "obj" }
  local arr = [obj.weakref(), 5]
  arr.append(obj.weakref())
  print(arr[0].name + " " + typeof arr[0] + " " + arr.top().name + " " + arr.find(obj) + "\n")
  local types = function(c) { local s = ""; foreach (i, v in c) s += i + "=" + typeof v + " "; return s }
  print(types(arr) + arr.map(@(x) typeof x).reduce(@(acc, x) acc + "," + x) + "\n")
  local copy = clone arr
  obj = null
  print(types(arr) + typeof copy[2] + " " + arr.pop() + " " + arr.len() + "\n")
  local fn = function() { return "called" }
  local calls = [fn.weakref()], methods = { call = fn.weakref() }
  print(calls[0]() + " " + methods.call() + "\n")
}
arraySlots()

// sort, filter, remove and acall see the objects; sort and filter keep the weak references
function arrayFunctions() {
  local p = { n = 2 }, q = { n = 1 }
  local pair = [p.weakref(), q.weakref()]
  pair.sort(@(x, y) x.n <=> y.n)
  local kept = pair.filter(@(i, x) x.n > 1)
  local sum = function(x, y) { return x.n * 10 + y.n }
  print(pair[0].n + " " + kept[0].n + " " + sum.acall([this].extend(pair)) + " ")
  p = null
  print(typeof kept[0] + " " + typeof pair[1] + " " + pair.remove(0).n + "\n")
}
arrayFunctions()

// instance fields and class statics
class Holder {
  target = null
  static shared = null
  function peek() { return target.v }
}
function members() {
  local o = { v = 7 }
  local h = Holder()
  h.target = o.weakref()
  Holder.shared = o.weakref()
  print(h.target.v + " " + typeof h.target + " " + h.rawget("target").v + " " + h.peek() + "\n")
  print(Holder.shared.v + " " + h.shared.v + " " + Holder.rawget("shared").v + "\n")
  local types = function(c) { local s = ""; foreach (k, v in c) if (k == "target") s += k + "=" + typeof v; return s }
  print(types(h) + "\n")
  o = null
  print(typeof h.target + " " + typeof Holder.shared + " " + typeof h.rawget("target") + " " + types(h) + "\n")
}
members()

// a weak reference in a local, an argument or a captured variable stays a weakref
function locals() {
  local arr = [1, 2]
  local w = arr.weakref()
  local pass = function(x) { return typeof x + " " + x.ref().len() }
  local look = function() { return typeof w }
  print(typeof w + " " + w.ref()[1] + " " + pass(w) + " " + look() + "\n")
  arr = null
  print(typeof w + " " + (w.ref() == null) + "\n")
}
locals()

// a value read out of a weak slot into a local is the object, and holds it
function readBack() {
  local box = {}
  local strong = { v = 3 }
  box.w <- strong.weakref()
  local got = box.w
  strong = null
  print(typeof got + " " + got.v + " " + typeof box.w + "\n")
  got = null
  print(typeof box.w + "\n")
}
readBack()
