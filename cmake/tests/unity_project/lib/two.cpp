// Returns the constant 2, with external linkage so that main can declare and call it.
int two() { return 2; }
