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
