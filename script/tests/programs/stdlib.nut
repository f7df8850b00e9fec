// string.format
print(format("%d|%5d|%-5d|%05d|%x|%X|%o|%c", 42, 42, 42, 42, 255, 255, 8, 65) + "\n")
print(format("%f|%.2f|%8.3f|%g|%e|%s|%10s|%-4s|%%", 1.5, 3.14159, 2.5, 0.0001, 12345.678, "str", "right", "l") + "\n")
try { format("%d") } catch (e) { print(e + "\n") }
try { format("%s", 5) } catch (e) { print(e + "\n") }
// strip, split, escape
print("[" + strip("  a b \t\n") + "][" + lstrip("  x ") + "][" + rstrip("  x ") + "]\n")
local parts = split("a,b;;c", ",;")
print(parts.len() + " " + parts[0] + parts[1] + "[" + parts[2] + "]" + parts[3] + " " + split("a,,b", ",", true).len() + "\n")
print(escape("tab\t\"q\"\n\x01") + "\n")
// regexp
local ex = regexp(@"(\d+)-(\w+)")
print(ex.match("12-ab") + " " + ex.match("12-ab!") + " " + ex.subexpcount() + "\n")
local r = ex.search("xx 34-cd yy")
print(r.begin + " " + r.end + "\n")
local caps = ex.capture("id 7-zz")
foreach (c in caps) print(c.begin + ":" + c.end + " ")
print("\n")
print((regexp("^a*$").match("aaa")) + " " + (regexp("a|b+c").search("xxbbc").begin) + " " + (regexp("[^0-9]+").search("123abc4").end) + " " + (regexp("colou?r").match("color")) + " " + regexp("x{2,3}").match("xxxx") + "\n")
print(regexp(@"\bword\b").search("a word here").begin + " " + (regexp("z").search("abc") == null) + " " + regexp("(?:ab)+").match("ababab") + "\n")
try { regexp("(unclosed") } catch (e) { print("bad pattern\n") }
// math
print(floor(2.7) + " " + ceil(2.2) + " " + fabs(-3.5) + " " + abs(-4) + " " + sqrt(16) + " " + pow(2, 10) + " " + (PI > 3.14 && PI < 3.15) + "\n")
// blob
local b = blob(0)
b.writen(1, 'i')
b.writen(-2, 's')
b.writen(0x41, 'b')
b.writen(1.5, 'f')
print(b.len() + " " + b.tell() + " " + typeof b + "\n")
b.seek(0)
print(b.readn('i') + " " + b.readn('s') + " " + b.readn('b') + " " + b.readn('f') + " " + b.eos() + "\n")
print(b[0] + " " + b[6] + "\n")
b[0] = 9
b.seek(0)
print(b.readn('i') + " " + casti2f(castf2i(2.5)) + " " + swap4(1) + " " + swap2(1) + "\n")
local c = clone b
c[0] = 7
print(b[0] + " " + c[0] + "\n")
// long subjects for repeated groups end in an error instead of exhausting the stack
local long = ""
for (local i = 0; i < 12; i++) long += "abababababababababababababababababababababababababababababababababababababab"
print(regexp("(ab)*").match("abababab") + " " + regexp("(?:ab)+").search(long).end + "\n")
local huge = long
for (local i = 0; i < 6; i++) huge += huge
try { regexp("(ab)*").match(huge) } catch (e) { print(e + "\n") }
