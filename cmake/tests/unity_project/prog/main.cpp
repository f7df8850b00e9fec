/*
 * Prints "10 20", the results of prelude(1) and prelude(2) reached through first() and second().
 */
#include <cstdio>
int first();
int second();
int main() {
  std::printf("%d %d\n", first(), second());
  return 0;
}
