function gen(n) {
  for (local i = 0; i < n; i++) yield i * 2
  return "done"
}
local g = gen(3)
print(g.getstatus() + " " + resume g + " " + resume g + " " + resume g + " " + resume g + " " + g.getstatus() + "\n")
foreach (i, v in gen(4)) print(i + "=" + v + " ")
print("\n")
// a generator keeps its locals and sees updated outers
local scale = 1
function scaled() { local k = 0; while (true) { k++; yield k * scale } }
local s = scaled()
print(resume s + " ")
scale = 10
print(resume s + "\n")
try { local d = gen(0); resume d; resume d } catch (e) { print(e + "\n") }
// exceptions inside a generator propagate to the resumer
function bad() { yield 1; throw "boom" }
local b = bad()
resume b
try { resume b } catch (e) { print("caught " + e + " " + b.getstatus() + "\n") }
// closures made inside a generator share its locals across yields
function withClosure() {
  local n = 1
  local get = @() n
  yield get
  n = 5
  yield get()
  n = 9
  return get
}
local wg = withClosure()
local getter = resume wg
print(getter() + " ")
print((resume wg) + " " + getter() + " ")
local last = resume wg
print(getter() + " " + last() + " " + wg.getstatus() + "\n")
// a try block spanning a yield still catches after the resume
function guarded() {
  try {
    yield "in try"
    throw "after resume"
  } catch (e) {
    yield "caught " + e
  }
}
local gg = guarded()
print(resume gg + ", " + resume gg + "\n")
// generator methods of a class
class Bag {
  items = null
  constructor() { items = [3, 4] }
  function each() { foreach (v in items) yield v * 10 }
}
foreach (v in Bag().each()) print(v + " ")
print("\n")
