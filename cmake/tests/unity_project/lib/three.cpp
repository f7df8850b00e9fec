// Returns the constant 3 and has no file-local names that could clash in a batch.
int three() { return 3; }
