/*
 * Prints five results on one line; each function is declared by hand, so a source left out breaks
 * the link.
 */
#include <cstdio>
int one();
int two();
int three();
int ownValue();
int alone();
int main() {
  std::printf("%d %d %d %d %d\n", one(), two(), three(), ownValue(), alone());
  return 0;
}
