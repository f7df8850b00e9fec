function thrower(x) { if (x > 2) throw { code = x }; return x }
try { thrower(5) } catch (e) { print("code " + e.code + "\n") }
try { local a = null; a.b = 1 } catch (e) { print(e + "\n") }
try { local z = 1 / 0 } catch (e) { print(e + "\n") }
try { local z = 1 % 0 } catch (e) { print(e + "\n") }
try { undefined_fn() } catch (e) { print(e + "\n") }
try { local q = [1, 2][5] } catch (e) { print(e + "\n") }
try { "a" < 1 } catch (e) { print(e + "\n") }
try { local f = function(a) {}; f() } catch (e) { print(e + "\n") }
try { local f = function(a) {}; f(1, 2) } catch (e) { print(e + "\n") }
try { throw "plain" } catch (e) { print(e + "\n") }
// nested try, rethrow, break and continue through try blocks
local log = ""
for (local i = 0; i < 5; i++) {
  try {
    try {
      if (i == 1) continue
      if (i == 3) break
      if (i == 2) throw "inner" + i
      log += "ok" + i + " "
    } catch (e) {
      log += "caught " + e + " "
      throw e + "!"
    }
  } catch (e2) {
    log += "outer " + e2 + " "
  }
}
print(log + "\n")
// return from inside a try, then a later throw still caught
function early() { try { return "early" } catch (e) { return "no" } }
print(early() + "\n")
try { throw 7 } catch (e) { print((e + 1) + "\n") }
// errors from native functions
try { [].pop() } catch (e) { print(e + "\n") }
try { "abc".slice(5) } catch (e) { print(e + "\n") }
try { "x".tointeger() } catch (e) { print(e + "\n") }
try { assert(1 == 2) } catch (e) { print(e + "\n") }
// deep recursion becomes a script error
function down(n) { return down(n + 1) + 1 }
try { down(0) } catch (e) { print(e + "\n") }
print("still running\n")
// errors inside callbacks of native functions
try { [1, 2].map(function(x) { throw "in map " + x }) } catch (e) { print(e + "\n") }
try { [3, 1, 2].sort(function(a, b) { throw "in sort" }) } catch (e) { print(e + "\n") }
try { [3, 1, 2].sort(@(a, b) "not a number") } catch (e) { print(e + "\n") }
try { delete {}.missing } catch (e) { print(e + "\n") }
try { local x = 1 instanceof 2 } catch (e) { print(e + "\n") }
try { local x = null; x() } catch (e) { print(e + "\n") }
try { class X extends 5 {} } catch (e) { print(e + "\n") }
print([3, 1, 2].sort(@(a, b) b <=> a)[0] + "\n")
// running out of memory is a script error
try { local big = array(2000000000) } catch (e) { print(e + "\n") }
try { [].resize(2000000000) } catch (e) { print(e + "\n") }
print("after oom\n")
try { local s = "x"; while (true) s += s } catch (e) { print(e + "\n") }
try { blob(2000000000) } catch (e) { print(e + "\n") }
// very long delegate and inheritance chains: lookups fail cleanly, release does not overflow
local d = {}
for (local i = 0; i < 50000; i++) d = {}.setdelegate(d)
try { local x = d.missing } catch (e) { print(e + "\n") }
d = null
local cls = class {}
for (local i = 0; i < 50000; i++) cls = class extends cls {}
cls = null
print("chains released\n")
