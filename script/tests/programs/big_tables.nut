// Tables of thousands of entries: growth, deletion and iteration order. Their node arrays
// are large; a freed one serves the next table of the same capacity, which must start
// with no trace of the old entries. Each case runs in a function of its own.

// The order foreach visits, as one number: a checksum over the keys and values seen.
function order(t) {
  local h = 0, n = 0
  foreach (k, v in t) {
    local kv = typeof k == "string" ? k.len() * 7919 + k[k.len() - 1] : k
    local vv = typeof v == "integer" ? v : (typeof v == "string" ? v.len() : 1)
    h = (h * 31 + kv * 3 + vv) % 1000003
    n++
  }
  return n + " " + h
}

function ints(n) {
  local t = {}
  for (local i = 0; i < n; i++) t[i] <- i * 2
  return t
}

function strings(n) {
  local t = {}
  for (local i = 0; i < n; i++) t["key" + i] <- "value" + i
  return t
}

// integer and string keys, built twice: the second table reuses the first one's arrays
// and is visited in the same order
function builtTwice() {
  foreach (n in [9000, 20000, 70000]) {
    local a = order(ints(n)), b = order(ints(n))
    local c = order(strings(n)), d = order(strings(n))
    print(n + ": " + a + " / " + c + " " + (a == b) + " " + (c == d) + "\n")
  }
}
builtTwice()

// deleted entries leave tombstones; growing past them and dropping the table leaves
// nothing behind for the next table of that capacity
function deletesAndRegrowth() {
  local t = ints(20000)
  for (local i = 0; i < 20000; i += 3) delete t[i]
  print(t.len() + " " + order(t) + " " + (0 in t) + " " + (1 in t) + "\n")
  for (local i = 0; i < 20000; i++) t["s" + i] <- i
  print(t.len() + " " + order(t) + " " + t[19999] + " " + t.s19999 + "\n")
  t = null
  // the same capacity, fewer keys: only the new entries are there
  local u = {}
  for (local i = 100000; i < 113000; i++) u[i] <- i
  local seen = 0, stray = 0
  foreach (k, v in u) {
    seen++
    if (k < 100000 || k != v) stray++
  }
  print(u.len() + " " + seen + " " + stray + " " + order(u) + " " + (5 in u) + " " + ("s5" in u) + "\n")
}
deletesAndRegrowth()

// values held by a big table go with it, once (the array slots read weak references as
// the object or null); a clone visits in its own order
function heldValues() {
  local t = {}, watch = []
  for (local i = 0; i < 10000; i++) {
    local a = [i]
    t[i] <- a
    if (i % 1000 == 0) watch.append(a.weakref())
  }
  local c = clone t
  print(order(t) + " " + order(c) + " " + c[9999][0] + "\n")
  t = null
  local alive = 0
  foreach (w in watch) if (w != null) alive++
  print(alive + " ")
  c.clear()
  alive = 0
  foreach (w in watch) if (w != null) alive++
  print(alive + " " + c.len() + "\n")
}
heldValues()
