// literals, locals, arithmetic, strings
local a = 10, b = 3
print(a + b + "\n")
print((a - b) + " " + (a * b) + " " + (a / b) + " " + (a % b) + "\n")
print((-7 / 2) + " " + (-7 % 2) + " " + (7 % -2) + "\n")
print((a / 4.0) + " " + (1.5 * 2) + " " + (10 / 4) + "\n")
print((2147483647 + 1) + " " + (-2147483647 - 2) + " " + (65536 * 65536) + "\n")
print((1 << 33) + " " + (-8 >> 1) + " " + (-8 >>> 28) + " " + (5 & 3) + " " + (5 | 3) + " " + (5 ^ 3) + " " + (~0) + "\n")
print((1 == 1.0) + " " + (2 < 2.5) + " " + (3 <=> 2) + " " + ("a" < "b") + " " + (null == false) + "\n")
print(0x1F + " " + 017 + " " + 'A' + " " + 1e2 + " " + 0.1 + "\n")
print("tab\there \"quoted\" \\ \x41\u0042" + @" verbatim ""x"" \n" + "\n")
local s = "hello"
s += " world"
print(s + " " + s.len() + "\n")
local i = 0
i++
++i
i += 5
i -= 1
i *= 3
print(i + "\n")
print(typeof 1 + " " + typeof 1.0 + " " + typeof "" + " " + typeof null + " " + typeof {} + " " + typeof [] + " " + typeof print + "\n")
local t = true && "yes" || "no"
print(t + " " + (false || null) + " " + (0 && 1) + "\n")
print((a > b ? "gt" : "le") + "\n")
// increments of every target kind, used as values
local arr = [1, 2], tt = { n = 5 }, k = 1
local up = 0
local bump = function() { return up++ }
print((arr[k]++) + " " + arr[1] + " " + (++arr[0]) + " " + (tt.n--) + " " + (--tt.n) + " " + bump() + " " + bump() + " " + up + "\n")
// while and for loops with continue, and conditions on both kinds of numbers
local w = 0, acc = ""
while (w < 5) { w++; if (w == 2) continue; acc += w }
for (local f = 0.5; f < 3; f += 1) acc += "|" + f
for (local q = 3; q; q--) acc += "." + q
print(acc + "\n")
# a hash comment
/* a block
   comment */ print("comments" /* inline */ + "\n") // trailing
