// foreach over each kind of container
local arr = [10, 20, 30]
foreach (i, v in arr) print(i + "=" + v + " ")
print("\n")
local sum = 0
foreach (c in "AB") sum += c
print(sum + "\n")
local t = { a = 1, b = 2, c = 3 }
local keys = []
foreach (k, v in t) keys.append(k + v)
keys.sort()
print(keys.len() + " " + keys[0] + keys[1] + keys[2] + "\n")
class K { p = 1; q = 2 }
local n = 0
foreach (k, v in K()) n += v
print(n + "\n")
// break/continue in foreach and while/do-while/switch
local out = ""
foreach (v in [1, 2, 3, 4, 5, 6]) {
  if (v == 2) continue
  if (v == 5) break
  out += v
}
local w = 0
while (true) { w++; if (w > 3) break }
local d = 0
do { d += 2 } while (d < 7)
print(out + " " + w + " " + d + "\n")
function sw(x) {
  local r = ""
  switch (x) {
    case 1: r += "one"
    case 2: r += "two"; break
    case "s": r += "str"; break
    default: r += "other"
  }
  return r
}
print(sw(1) + " " + sw(2) + " " + sw("s") + " " + sw(9) + "\n")
// string delegate
local s = "Hello, World"
print(s.len() + " " + s.slice(7) + " " + s.slice(0, 5) + " " + s.slice(-5, -1) + " " + s.find("o") + " " + s.find("o", 5) + " " + s.find("zz") + "\n")
print(s.tolower() + " " + s.toupper() + " " + "42".tointeger() + " " + "3.5".tofloat() + " " + "ff".tointeger(16) + " " + s[0] + "\n")
print((65).tochar() + " " + 3.7.tointeger() + " " + (3).tofloat() + " " + true.tointeger() + " " + 1.5.tostring() + "\n")
// array delegate
local a = [5, 3, 8, 1]
a.push(7)
print(a.len() + " " + a.top() + " " + a.pop() + " " + a.len() + "\n")
a.insert(1, 9)
print(a.remove(0) + " " + a[0] + "\n")
a.sort()
print(a[0] + "," + a[1] + "," + a[2] + "," + a[3] + "\n")
a.sort(@(x, y) y <=> x)
print(a[0] + "," + a[3] + "\n")
a.reverse()
print(a[0] + " " + a.find(8) + " " + a.find(100) + "\n")
local m = a.map(@(x) x * 2)
print(m[0] + " " + m.len() + " " + a.reduce(@(p, c) p + c) + " " + [].reduce(@(p, c) p + c) + "\n")
local f = a.filter(@(i, x) x > 3)
print(f.len() + " " + f[0] + "\n")
a.apply(@(x) x + 1)
print(a[0] + " " + a.slice(1, 3).len() + "\n")
a.resize(6, 0)
print(a.len() + " " + a[5] + "\n")
a.clear()
print(a.len() + " " + array(3, "x")[2] + "\n")
// table delegate
local tt = { x = 1 }
tt.rawset("y", 2)
print(tt.len() + " " + tt.rawget("y") + " " + tt.rawin("x") + " " + tt.rawdelete("x") + " " + tt.rawin("x") + "\n")
tt.clear()
print(tt.len() + " " + (tt.getdelegate() == null) + "\n")
// weak references
local target = { v = 5 }
local wr = target.weakref()
print(wr.ref().v + " ")
target = null
print((wr.ref() == null) + "\n")
// closure infos and generator status through getinfos
function infos(a, b = 1) {}
local inf = infos.getinfos()
print(inf.name + " " + inf.native + " " + print.getinfos().native + "\n")
// tables keep every key through deletes and reinserts
local big = {}
for (local i = 0; i < 1000; i++) big[i] <- i
for (local i = 0; i < 1000; i += 2) delete big[i]
for (local i = 0; i < 500; i++) big["k" + i] <- i
local cnt = 0, sumv = 0
foreach (k, v in big) { cnt++; sumv += v }
print(big.len() + " " + cnt + " " + sumv + " " + (3 in big) + " " + (4 in big) + " " + big["k499"] + "\n")
