// Returns OWN_VALUE, which must be defined before this line is compiled, since nothing is included
// here.
int ownValue() { return OWN_VALUE; }
