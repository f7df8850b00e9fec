// extend appends every item of the other array and returns the array
local a = [1, 2]
local r = a.extend([3, [4]])
print(a.len() + " " + a[2] + " " + a[3][0] + " " + (r == a) + "\n")
// an empty array on either side
print(a.extend([]).len() + " " + [].extend(a).len() + " " + [].extend([]).len() + "\n")
// extending by itself doubles the array once
local d = ["x", "y"]
d.extend(d)
local s = ""
foreach (v in d) s += v
print(d.len() + " " + s + "\n")
// the source is left as it was and later changes to it do not reach the copy
local src = [1]
local dst = [0].extend(src)
src.append(2)
print(src.len() + " " + dst.len() + "\n")
// weak references stay weak in the extended array
local target = { v = 9 }
local weak = [target.weakref()]
local more = [].extend(weak)
print(more[0].v + " ")
target = null
print(typeof more[0] + "\n")
// anything but an array is an error
foreach (bad in [null, 5, "abc", { x = 1 }]) {
  try { [1].extend(bad); print("no error\n") } catch (e) { print(e + "\n") }
}
