/*
 * Returns 1 through a file-local value(); a second value() in the same translation unit would be a
 * redefinition.
 */
namespace {
int value() { return 1; }
}  // namespace
int one() { return value(); }
