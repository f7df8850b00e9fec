// Given to every source of the program by its compile options (-include), as the test
// programs' precompiled header is: a batch that missed the options would not compile.
inline int prelude(int value) { return value * 10; }
