// Returns 10, prelude's tenfold of 1; prelude must be declared before this line.
int first() { return prelude(1); }
