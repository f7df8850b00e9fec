// integer and float rules
print((7 / 2) + " " + (7.0 / 2) + " " + (-7 / 2) + " " + (7 % 3) + " " + (-7 % 3) + " " + (7 % -3) + " " + (7.5 % 2) + "\n")
print((1 / 2 * 2.0) + " " + (1 / 2.0 * 2) + " " + (3 == 3.0) + " " + (3 != 3.5) + " " + (2 < 2.5) + " " + (2.5 <= 2) + " " + (1 <=> 1.0) + "\n")
print((2147483647 * 2) + " " + (-2147483647 - 1) / -1 + " " + (-2147483647 - 1) % -1 + " " + (-(-2147483647 - 1)) + "\n")
print((1e10).tointeger() + " " + (-1e10).tointeger() + " " + (2.9).tointeger() + " " + (-2.9).tointeger() + "\n")
print((0.1 + 0.2) + " " + (1.0 / 3) + " " + (100000000.0) + " " + (1.0e-5) + " " + (1.0 / 0) + " " + (-1.0 / 0) + "\n")
print(("5" + 5) + " " + (5 + "5") + " " + (1.5 + "x") + " " + (null + "") + " " + (true + "") + "\n")
print((0 ? "t" : "f") + (0.0 ? "t" : "f") + ("" ? "t" : "f") + (null ? "t" : "f") + ([] ? "t" : "f") + "\n")
print((1 < 2 == true) + " " + (1 + 2 * 3 - 4 / 2) + " " + (1 << 2 + 1) + " " + (6 & 3 | 8) + " " + (!1 == false) + " " + (-2 * -2) + "\n")
try { local x = {} < {} ; print("tables compare\n") } catch (e) { print(e + "\n") }
try { local x = 1 + {} } catch (e) { print(e + "\n") }
try { local x = 1.5 & 1 } catch (e) { print(e + "\n") }
// base functions
print(type(1) + " " + type("s") + " " + type(print) + " " + (getroottable() == ::getroottable()) + " " + ("print" in getroottable()) + "\n")
local f = compilestring("return 6 * 7")
print(f() + " " + typeof f + "\n")
try { compilestring("return +") } catch (e) { print("compile: " + e + "\n") }
local a = array(3, 0)
print(a.len() + " " + a[2] + " " + array(2).len() + "\n")
function where() { local info = getstackinfos(1); return info.func + "@" + info.line }
print(where() + "\n")
try { assert(false, "custom message") } catch (e) { print(e + "\n") }
const LIMIT = 10
enum Color { Red, Green = 5, Blue }
print(LIMIT + " " + Color.Red + " " + Color.Green + " " + Color.Blue + " " + getconsttable().LIMIT + "\n")
// environments: calls with an explicit this and root lookups
local env = { v = "env" }
v <- "root"
function show() { return v }
print(show() + " " + show.call(env) + " " + ::v + "\n")
local nested = { v = "nested", f = function() { return ::v + "/" + v } }
print(nested.f() + "\n")
// a user error handler set from the script
seterrorhandler(function(e) { ::print("handler saw " + e + "\n") })
print(typeof geterrorhandler() + "\n")
