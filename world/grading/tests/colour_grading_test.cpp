/*
 * Checks the generators and the chain against matrices worked out separately in double precision.
 * Small helpers build storage folders and the expected matrices, and the tests pass the folders
 * through create or ColourGrading::read and compare element by element. The storage library is
 * started once around the whole run. Tests that need a saturation matrix use a fixture which
 * installs the global function and removes it afterwards.
 */
#include "world/grading/colour_grading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <cfloat>

#include "app/config/prm_records.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"

using servlib::storage_folder_c;

namespace {

using D = std::array<double, 16>;

// Brackets the whole run, so folders made in the tests exist only between initialize and shutdown.
class Pools : public testing::Environment {
 public:
  void SetUp() override { servlib::initialize(); }
  void TearDown() override { servlib::shutdown(); }
};
// Registered during static initialisation, before the tests run. The framework takes ownership of
// the object, so nothing here deletes it.
const testing::Environment* const g_pools = testing::AddGlobalTestEnvironment(new Pools);

D Identity() {
  D m{};
  for (int i = 0; i < 4; ++i) m[std::size_t(i * 5)] = 1;
  return m;
}

// The row-major product a * b. Applied to a column, b acts first.
D Mul(const D& a, const D& b) {
  D r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[std::size_t(i * 4 + j)] += a[std::size_t(i * 4 + k)] * b[std::size_t(k * 4 + j)];
  return r;
}

// The grey-axis rotation by h half turns, written out as a rotation about the unit axis
// (1, 1, 1) / sqrt 3 (Rodrigues), which is what rotating the cube about it means.
D Hue(double h) {
  // For h = 2/3 the angle is 120 degrees, with c = -0.5 and s = 0.866. The diagonal becomes -0.5 +
  // 1.5 / 3 = 0, and the other entries 0.5 - 0.5 = 0 or 0.5 + 0.5 = 1. The channels simply trade
  // places, red going to green.
  const double t = h * M_PI, c = std::cos(t), s = std::sin(t), k = 1.0 / std::sqrt(3.0);
  const double a[3] = {k, k, k};
  D m = Identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = (i == j ? c : 0) + (1 - c) * a[i] * a[j];
      // Tells the two off-diagonal directions apart: 1 for (0,1), (1,2), (2,0), and 2 for their
      // mirror entries, which take the opposite sign. The diagonal gives 0 and gets no sine term.
      // The index 3 - i - j is the axis that is neither i nor j.
      const int e = (3 + j - i) % 3;  // cross-product part
      if (e == 1) v -= s * a[3 - i - j];
      if (e == 2) v += s * a[3 - i - j];
      m[std::size_t(i * 4 + j)] = v;
    }
  return m;
}

// Moves between two matrices: s = 1 gives the identity, and s = 0 puts the weights in each row, so
// all channels become the same grey. The weights add up to 1, so greys stay as they are. At s =
// 0.25 the first element is 0.3 + 0.25 * 0.7 = 0.475.
D Saturation(double s) {
  const double l[3] = {0.3, 0.59, 0.11};
  D m = Identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[std::size_t(i * 4 + j)] = l[j] + s * ((i == j ? 1.0 : 0.0) - l[j]);
  return m;
}

// The tolerance is absolute and covers the difference between float results and double references.
void ExpectNear(const ColourMatrix& got, const D& want, const char* what, double tolerance = 2e-5) {
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " element " << i;
}

ColourMatrix MatrixOf(const cmgen_c& g) {
  // Left uninitialised, so a generator has to write all 16 elements.
  ColourMatrix m;
  g.matrix(m);
  return m;
}

// Returns a raw pointer: the caller either wraps it in a unique_ptr or adds it to a parent folder.
storage_folder_c* Folder(const char* name) {
  auto* f = new storage_folder_c(name);
  return f;
}

void AddColour(storage_folder_c& f, float r, float g, float b) {
  const float c[3] = {r, g, b};
  servlib::storage_file_c::createColor(c, f);
}

// The saturation function the interface installs, for the tests of the generator that
// calls it.
class SaturationInstalled : public testing::Test {
 protected:
  void SetUp() override {
    // This is global state. TearDown resets it, so tests outside the fixture run with no function
    // installed.
    colorMatrixFunctions().saturation = [](float s) {
      const D d = Saturation(s);
      ColorMatrix4 m;
      for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = float(d[std::size_t(i)]);
      return m;
    };
  }
  void TearDown() override { colorMatrixFunctions().saturation = nullptr; }
};

TEST_F(SaturationInstalled, EachGeneratorGivesItsMatrixFromItsFolder) {
  struct Case {
    const char* name;
    std::function<void(storage_folder_c&)> fill;
    D want;
  };
  D levels = Identity(), masked = Identity(), balance = Identity(), tint = Identity(), add = Identity();
  {
    // Here e = 0.7 / 0.7 = 1 and f = 0.2 - 0.1 = 0.1.
    const double e = (0.9 - 0.2) / (0.8 - 0.1), f = 0.2 - e * 0.1;
    for (int i = 0; i < 3; ++i) {
      // Both expectations share the scale, because the mask affects only the offsets.
      levels[std::size_t(i * 5)] = masked[std::size_t(i * 5)] = e;
      levels[std::size_t(i * 4 + 3)] = f;
    }
    masked[1 * 4 + 3] = f;  // mask 2: green only takes the offset
    balance[0] = 0.5, balance[5] = 2, balance[10] = 0.25;
    for (int i = 0; i < 3; ++i) tint[std::size_t(i * 5)] = 0.75;
    tint[3] = 0.25 * 1.0, tint[7] = 0.25 * 0.5, tint[11] = 0;
    add[3] = 0.1, add[7] = -0.2, add[11] = 0.3;
  }
  const auto levelsKeys = [](storage_folder_c& f, std::uint32_t mask) {
    f.add_float("0", 0.1f);
    f.add_float("1", 0.8f);
    f.add_float("2", 0.2f);
    f.add_float("3", 0.9f);
    // Mask 0 stands for leaving the key out, which exercises the default of all channels.
    if (mask) f.add_uint("m", mask);
  };
  // Long names such as "levels" and "hue" mixed with single letters show that only the first
  // letter selects the class.
  const Case cases[] = {
      {"levels", [&](storage_folder_c& f) { levelsKeys(f, 0); }, levels},
      {"l", [&](storage_folder_c& f) { levelsKeys(f, 2); }, masked},
      {"s", [](storage_folder_c& f) { f.add_float("s", 0.25f); }, Saturation(0.25)},
      {"hue", [](storage_folder_c& f) { f.add_float("h", 0.4f); }, Hue(0.4)},
      {"b", [](storage_folder_c& f) { AddColour(f, 0.5f, 2, 0.25f); }, balance},
      {"t", [](storage_folder_c& f) {
         AddColour(f, 1, 0.5f, 0);
         f.add_float("k", 0.25f);
       },
       tint},
      {"a", [](storage_folder_c& f) { AddColour(f, 0.1f, -0.2f, 0.3f); }, add},
  };
  for (const Case& c : cases) {
    std::unique_ptr<storage_folder_c> folder(Folder(c.name));
    c.fill(*folder);
    std::unique_ptr<cmgen_c> g = cmgen_c::create(*folder);
    // Stops here on null, since the next line dereferences the generator.
    ASSERT_NE(g, nullptr) << c.name;
    ExpectNear(MatrixOf(*g), c.want, c.name);
  }
}

TEST(ColourGenerators, CreateTakesFoldersByFirstLetterOnly) {
  // The capital in "Levels" shows that the letter is case-sensitive.
  for (const char* name : {"x", "", "Levels"}) {
    std::unique_ptr<storage_folder_c> f(Folder(name));
    EXPECT_EQ(cmgen_c::create(*f), nullptr) << name;
  }
  std::unique_ptr<storage_folder_c> holder(Folder("h"));
  holder->add_float("s", 1.0f);  // a leaf named like the saturation letter
  EXPECT_EQ(cmgen_c::create(*holder->child(0)), nullptr);
}

TEST(ColourGenerators, ReadDefaultsDifferFromCreationDefaults) {
  // A tint folder without "c" tints toward black; without "k" it does nothing.
  std::unique_ptr<storage_folder_c> t(Folder("t"));
  t->add_float("k", 0.5f);
  // With colour 0 the offsets vanish, and amount 0.5 leaves only the scale 1 - 0.5.
  D want = Identity();
  for (int i = 0; i < 3; ++i) want[std::size_t(i * 5)] = 0.5;
  ExpectNear(MatrixOf(*cmgen_c::create(*t)), want, "tint toward black");
  // An object built directly keeps its initial colour of 1, whereas reading a folder without "c"
  // gave 0 above.
  EXPECT_FLOAT_EQ(cmgen_tint_c().getParam(0), 1.0f);

  // Hue 1 and -1 are the same half turn.
  cmgen_hue_c plus, minus;
  plus.hue = 1.0f;
  minus.hue = -1.0f;
  ExpectNear(MatrixOf(plus), Hue(1.0), "hue 1");
  // The cosine is the same for both angles and the sine is practically 0, so the direction of the
  // turn makes no difference.
  const ColourMatrix a = MatrixOf(plus), b = MatrixOf(minus);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
}

TEST(ColourGenerators, LevelsWithEqualInputBoundsStayFinite) {
  std::unique_ptr<storage_folder_c> f(Folder("l"));
  // Equal bounds can arrive only through the folder or the fields, as setParam keeps them apart.
  f->add_float("0", 0.5f);
  f->add_float("1", 0.5f);
  const ColourMatrix m = MatrixOf(*cmgen_c::create(*f));
  for (float v : m) EXPECT_TRUE(std::isfinite(v));
  // White is taken as 0.51, so the scale is about 100 and the offset about -50. The subtraction is
  // done in float to carry the same rounding as the code, and the tolerance grows with the scale.
  const double e = 1.0 / double(0.51f - 0.5f);
  EXPECT_NEAR(m[0], e, e * 1e-4);
  EXPECT_NEAR(m[3], -e * 0.5, e * 1e-4);
}

TEST(ColourGenerators, ParametersKeepTheLevelsGapAndRejectOtherIndices) {
  cmgen_levels_c l;
  // The calls build on each other: white 0.2 limits black to 0.19, which then holds white at 0.2.
  l.setParam(1, 0.2f);
  l.setParam(0, 0.5f);  // in black may not pass in white - 0.01
  EXPECT_FLOAT_EQ(l.getParam(0), 0.19f);
  l.setParam(1, 0.0f);  // in white may not fall below in black + 0.01
  EXPECT_FLOAT_EQ(l.getParam(1), 0.2f);
  // Out black is still 0, so out white stops at 0.01, and that in turn limits out black to 0.01 -
  // 0.01 = 0.
  l.setParam(3, -1.0f);
  EXPECT_FLOAT_EQ(l.getParam(3), 0.01f);
  l.setParam(2, 5.0f);
  EXPECT_FLOAT_EQ(l.getParam(2), 0.0f);

  cmgen_tint_c t;
  t.setParam(3, 0.7f);
  EXPECT_FLOAT_EQ(t.getParam(3), 0.7f);
  // Index 4 is one past the amount: the write is ignored and the read gives the largest float.
  t.setParam(4, 9.0f);
  EXPECT_EQ(t.getParam(4), FLT_MAX);
  EXPECT_EQ(cmgen_addcolor_c().getParam(3), FLT_MAX);
  EXPECT_EQ(cmgen_hue_c().getParam(1), FLT_MAX);
  EXPECT_EQ(l.getParam(-1), FLT_MAX);
}

TEST(ColourGenerators, WriteReplacesTheFolderAndReadsBack) {
  cmgen_levels_c l;
  // Mask 5 selects red and blue, so a lost or defaulted mask would change the green offset.
  l.inBlack = 0.1f, l.inWhite = 0.7f, l.outBlack = 0.05f, l.outWhite = 0.95f, l.channelMask = 5;
  cmgen_tint_c t;
  t.colour[0] = 0.3f, t.colour[1] = 0.6f, t.colour[2] = 0.9f, t.amount = 0.4f;
  const cmgen_c* gens[] = {&l, &t};
  const char* letters[] = {"l", "t"};
  for (int i = 0; i < 2; ++i) {
    // The old name and the extra key must both be gone after write; find reports a missing key as
    // a negative index.
    std::unique_ptr<storage_folder_c> f(Folder("old"));
    f->add_float("junk", 1.0f);
    gens[i]->write(*f);
    EXPECT_STREQ(f->name.c_str(), letters[i]);
    EXPECT_LT(f->find("junk"), 0);
    std::unique_ptr<cmgen_c> back = cmgen_c::create(*f);
    ASSERT_NE(back, nullptr);
    // Compared exactly, without a tolerance: the floats must pass through the folder unchanged.
    EXPECT_EQ(MatrixOf(*back), MatrixOf(*gens[i])) << letters[i];
  }
}

TEST_F(SaturationInstalled, ChainCombinesInOrderAndMarksItselfStale) {
  std::unique_ptr<storage_folder_c> pef(Folder("pef"));
  auto* g = Folder("g");
  pef->add(g);
  // Of the five children only "s1", "h" and "a" make generators, and their order in the folder is
  // their order in the chain.
  auto* s = Folder("s1");
  s->add_float("s", 0.5f);
  g->add(s);
  g->add_float("t", 1.0f);  // not a folder: skipped
  auto* h = Folder("h");
  h->add_float("h", 0.25f);
  g->add(h);
  auto* a = Folder("a");
  AddColour(*a, 0.1f, 0.2f, 0.3f);
  g->add(a);
  g->add(Folder("q"));  // unknown letter: skipped

  ColourGrading grading;
  EXPECT_TRUE(grading.stale());
  grading.read(*pef);
  ASSERT_EQ(grading.generators().size(), 3u);
  grading.rebuild();
  EXPECT_FALSE(grading.stale());
  D add = Identity();
  add[3] = 0.1, add[7] = 0.2, add[11] = 0.3;
  // The expected product follows the folder order from left to right. These matrices do not
  // commute, so a reversed chain would fail.
  ExpectNear(grading.combined(), Mul(Mul(Saturation(0.5), Hue(0.25)), add), "chain");

  // Without "g" the chain is empty and rebuilds to the identity.
  std::unique_ptr<storage_folder_c> bare(Folder("pef"));
  // The same object is read again, so this also proves that the three earlier generators are
  // removed.
  grading.read(*bare);
  EXPECT_TRUE(grading.generators().empty());
  EXPECT_TRUE(grading.stale());
  grading.rebuild();
  ExpectNear(grading.combined(), Identity(), "empty chain");
}

}  // namespace
