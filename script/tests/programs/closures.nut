// free variables are shared by reference and outlive their scope
function counter() {
  local n = 0
  return { inc = function() { n++; return n }, get = @() n }
}
local c = counter()
c.inc(); c.inc()
print(c.get() + "\n")
local c2 = counter()
print(c2.inc() + " " + c.inc() + "\n")

local fns = []
for (local i = 0; i < 3; i++) {
  local j = i * 10
  fns.append(@() j)
}
foreach (f in fns) print(f() + " ")
print("\n")

// nested capture through two levels
function outer() {
  local x = 1
  function mid() {
    return function() { x += 1; return x }
  }
  local f = mid()
  f(); f()
  return x
}
print(outer() + "\n")

// default parameters and varargs
function def(a, b = 2, c = "c") { return a + "," + b + "," + c }
print(def(1) + " " + def(1, 5) + " " + def(1, 5, 6) + "\n")
function va(a, ...) {
  local s = a + ":" + vargv.len()
  foreach (v in vargv) s += " " + v
  return s
}
print(va(1) + " | " + va(1, 2, 3) + "\n")

// recursion through the root table, lambdas, call/bindenv
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }
print(fib(15) + "\n")
local sq = @(x) x * x
print(sq(7) + "\n")
local env = { k = 42 }
function getk() { return this.k }
print(getk.call(env) + " " + getk.bindenv(env)() + "\n")
local add = function(a, b) { return a + b }
print(add.acall([null, 3, 4]) + " " + add.pcall(null, 1, 1) + "\n")
// this of a plain call is the caller's this
local obj = { name = "obj", f = function() { return (function() { return this.name }).call(this) } }
print(obj.f() + "\n")
// local function and recursion through an outer
local function twice(x) { return x * 2 }
print(twice(21) + "\n")
// long chains of nested values are released without exhausting the native stack
local chain = null
for (local i = 0; i < 200000; i++) chain = [chain]
chain = null
local tchain = {}
for (local i = 0; i < 100000; i++) tchain = { next = tchain }
tchain = null
print("released\n")
// compound assignment to a free variable is an expression with the new value
local total = 1
local addTo = function(k) { return total += k }
print(addTo(2) + " " + addTo(0.5) + " " + total + "\n")
// a collection requested inside a callback leaves the caller's values alone
local doubled = [1, 2, 3].map(function(x) { collectgarbage(); return x * 2 })
local kept = [{ v = 1 }, { v = 2 }].filter(function(i, t) { collectgarbage(); return t.v > 1 })
print(doubled.len() + " " + doubled[2] + " " + kept.len() + " " + kept[0].v + "\n")
