const A = 5
enum E { X, Y = 10, Z }
local t = { a = A, b = E.Z, [1] = "one", "k": 2 }
class C extends (getroottable().Base ?? null) </ x = 1 /> { static s = -1.5; constructor() {} }
function F::g(a = 1, ...) { yield a; return vargv }
