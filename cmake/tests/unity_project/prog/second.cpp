// Returns 20; prelude is inline, so this source and first.cpp can each carry its definition.
int second() { return prelude(2); }
