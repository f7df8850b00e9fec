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
