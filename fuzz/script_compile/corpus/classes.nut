class Animal {
  name = null
  legs = 4
  static count = 0
  constructor(n) { name = n; Animal.count++ }
  function speak() { return name + " makes a sound" }
  function describe() { return name + " has " + legs + " legs" }
}
class Bird extends Animal {
  legs = 2
  constructor(n) { base.constructor(n + " the bird") }
  function speak() { return base.speak() + ": tweet" }
}
local a = Animal("cat"), b = Bird("tweety")
print(a.speak() + "\n" + b.speak() + "\n" + b.describe() + "\n")
print(Animal.count + " " + (b instanceof Animal) + " " + (a instanceof Bird) + " " + typeof a + "\n")
print((b.getclass() == Bird) + " " + (Bird.getbase() == Animal) + "\n")
// fields are per instance, defaults copied
a.legs = 3
print(a.legs + " " + Animal("dog").legs + "\n")
// attributes
class Attr </ version = 2 /> {
  </ hidden = true /> x = 1
  function f() {}
}
print(Attr.getattributes(null).version + " " + Attr.getattributes("x").hidden + "\n")
// class declared into a table, methods added later
local ns = {}
class ns.Point {
  x = 0; y = 0
  constructor(x, y) { this.x = x; this.y = y }
}
ns.Point.len <- function() { return x * x + y * y }
local p = ns.Point(3, 4)
print(p.len() + "\n")
// instances made without the constructor, rawin/rawget
local q = ns.Point.instance()
print(q.x + " " + q.rawin("y") + " " + q.rawget("x") + " " + ("x" in q) + " " + ("z" in q) + "\n")
// missing member
try { print(p.z) } catch (e) { print(e + "\n") }
// modifying an instantiated class is refused for fields
try { ns.Point.w <- 1 } catch (e) { print(e + "\n") }
// clone of an instance and _cloned
class C {
  v = null
  constructor() { v = [1] }
  function _cloned(orig) { v = clone orig.v; v.append(2) }
}
local c1 = C()
local c2 = clone c1
print(c1.v.len() + " " + c2.v.len() + "\n")
// _inherited and _newmember
class Base2 {
  function _inherited(attrs) { print("inherited by " + (attrs == null ? "null" : attrs.tag) + "\n") }
}
class Derived2 extends Base2 </ tag = "D" /> {}
class Members {
  function _newmember(key, value, attrs, isstatic) { print("member " + key + "\n"); this.rawset(key, value) }
  a = 1
  function b() { return 2 }
}
print(Members().a + " " + Members().b() + "\n")
