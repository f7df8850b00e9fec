// The same name as one.cpp's: the two cannot share a batch.
namespace {
int value() { return 7; }
}  // namespace
int alone() { return value(); }
