// number texts in concatenations, on either side and at the ends of the integer range
local ints = [0, 7, -7, 10, -10, 123456789, 2147483647, -2147483647 - 1]
local line = ""
foreach (i in ints) line += "[" + i + "]"
print(line + "\n")
print(1 + "a" + 2 + "\n")
print(1.5 + "|" + -0.25 + "|" + 1e20 + "|" + 3.0 + "\n")
print((-2147483647 - 1).tostring() + " " + (0).tostring() + " " + (-5).tostring() + "\n")
// other values: null, bools, and objects with and without a _tostring method
class Named { function _tostring() { return "named" } }
print("x" + null + true + false + Named() + "\n")
print(Named() + "y" + "\n")
// concatenations are the same strings as literals: equal, usable as keys, found as members
local k = "ab" + "c"
local t = { abc = 1 }
print((k == "abc") + " " + t[k] + " " + (("a" + 1) == "a1") + " " + ("" + "" == "") + "\n")
t["n" + 5] <- "five"
print(t.n5 + " " + ("n" + 5 in t) + "\n")
// long results keep every character
local long = ""
for (local i = 0; i < 300; i++) long += i % 10
print(long.len() + " " + long.slice(0, 12) + " " + long.slice(288) + "\n")
local twice = long + long
print(twice.len() + " " + (twice.slice(300) == long) + "\n")
