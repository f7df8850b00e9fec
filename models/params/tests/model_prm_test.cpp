/*
 * Checks the game-wide parameter set: its defaults against a golden text, its round trip through
 * each archive form, the sorting and lookup of footsteps, and loading from the config folder.
 * AuthoredPrm builds a set with unsorted step tables and ExpectSame compares two sets position by
 * position, so order counts. The last test works on real files under the current directory and on
 * the process-wide set, and it has to put both back in order when it ends.
 */
#include "models/params/model_prm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "effects/curves/tests/archive_forms.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

using StepPrm = ModelPrm::StepPrm;
using StepTypePrm = ModelPrm::StepTypePrm;

class ModelPrmTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterModelEnums(); }
};

std::string ToText(ModelPrm& p) {
  refl::TextOArchive ar(80);
  p.serialize(ar);
  return ar.str();
}

// Fills a caller's object instead of returning one, because ASSERT_TRUE needs a void function. A
// failed open leaves only this helper; the calling test carries on with p unchanged.
void FromText(const std::string& text, ModelPrm& p) {
  refl::TextIArchive ar;
  ASSERT_TRUE(ar.open(text.size(), text.c_str(), false));
  p.serialize(ar);
}

StepTypePrm Steps(StepPrm defaultStep, std::vector<std::pair<int32_t, StepPrm>> steps) {
  StepTypePrm t;
  t.defaultStep = defaultStep;
  t.steps = std::move(steps);
  return t;
}

ModelPrm AuthoredPrm() {
  ModelPrm p;
  for (int i = 0; i < kElementTypeCount; ++i) {
    const uint32_t base = 100u * static_cast<uint32_t>(i + 1);
    // Each element gets its own hundred: the first has 101, 102, 104 and 105, the second 201 and
    // so on. The bow slot carries kKeepModel, so the all-ones value is also shown to survive
    // storage.
    p.elements[i] = {base + 1, base + 2, ModelPrm::kKeepModel, base + 4, base + 5};
  }
  // Bullets count from 2000 and sound characters from 3000, so a value read into the wrong block
  // under a shared key would differ.
  for (int i = 0; i < kWeaponTypeCount; ++i) p.bullets[i] = 2000u + static_cast<uint32_t>(i);
  // "none" names both the first bullet and the first sound character.
  for (int i = 0; i < kWeaponSoundTypeCount; ++i) p.soundCharacters[i] = 3000u + static_cast<uint32_t>(i);
  p.kSplineTau = 0.5f;
  p.relaxDeltaTime = 0.125f;
  p.dtMax = 0.25f;
  p.simulateModel = 77;
  p.simulateDistance = 6;
  p.particlesAllocMax = 1234567;
  // Both levels are out of order on purpose: types 5, 2, 9, and surfaces 9, 1 under type 5. A
  // model number is the type times ten plus the surface, so 59 is type 5 on surface 9, and the
  // defaults end in 0. Type 2 has no surfaces at all.
  p.stepTypePrms = {{5, Steps({50, false}, {{9, {59, true}}, {1, {51, false}}})},
                    {2, Steps({20, true}, {})},
                    {9, Steps({90, false}, {{3, {93, false}}})}};
  return p;
}

void ExpectSame(const ModelPrm& a, const ModelPrm& b) {
  for (int i = 0; i < kElementTypeCount; ++i) {
    EXPECT_EQ(a.elements[i].point, b.elements[i].point) << i;
    EXPECT_EQ(a.elements[i].wide, b.elements[i].wide) << i;
    EXPECT_EQ(a.elements[i].bow, b.elements[i].bow) << i;
    EXPECT_EQ(a.elements[i].shot, b.elements[i].shot) << i;
    EXPECT_EQ(a.elements[i].burst, b.elements[i].burst) << i;
  }
  for (int i = 0; i < kWeaponTypeCount; ++i) EXPECT_EQ(a.bullets[i], b.bullets[i]) << i;
  for (int i = 0; i < kWeaponSoundTypeCount; ++i) EXPECT_EQ(a.soundCharacters[i], b.soundCharacters[i]) << i;
  EXPECT_EQ(a.kSplineTau, b.kSplineTau);
  EXPECT_EQ(a.relaxDeltaTime, b.relaxDeltaTime);
  EXPECT_EQ(a.dtMax, b.dtMax);
  EXPECT_EQ(a.simulateModel, b.simulateModel);
  EXPECT_EQ(a.simulateDistance, b.simulateDistance);
  EXPECT_EQ(a.particlesAllocMax, b.particlesAllocMax);
  // The size checks are fatal so that the loops never index past the end of the shorter list.
  ASSERT_EQ(a.stepTypePrms.size(), b.stepTypePrms.size());
  for (size_t i = 0; i < a.stepTypePrms.size(); ++i) {
    const StepTypePrm& x = a.stepTypePrms[i].second;
    const StepTypePrm& y = b.stepTypePrms[i].second;
    EXPECT_EQ(a.stepTypePrms[i].first, b.stepTypePrms[i].first);
    EXPECT_EQ(x.defaultStep.model, y.defaultStep.model);
    EXPECT_EQ(x.defaultStep.water, y.defaultStep.water);
    ASSERT_EQ(x.steps.size(), y.steps.size());
    for (size_t j = 0; j < x.steps.size(); ++j) {
      EXPECT_EQ(x.steps[j].first, y.steps[j].first);
      EXPECT_EQ(x.steps[j].second.model, y.steps[j].second.model);
      EXPECT_EQ(x.steps[j].second.water, y.steps[j].second.water);
    }
  }
}

TEST_F(ModelPrmTest, DefaultsWriteTheGoldenFileAndRoundTripInEveryForm) {
  ModelPrm defaults;
  EXPECT_EQ(defaults.kSplineTau, 0.1f);
  EXPECT_EQ(defaults.relaxDeltaTime, 0.025f);
  EXPECT_EQ(defaults.dtMax, 0.004f);
  EXPECT_EQ(defaults.simulateDistance, 2.0f);
  EXPECT_EQ(defaults.particlesAllocMax, 300000000);
  EXPECT_EQ(defaults.elements[ET_FIRE].bow, 0u);
  EXPECT_EQ(defaults.noStep.model, 0u);
  EXPECT_FALSE(defaults.noStep.water);

  // The data folder's "config/modelPrm" is this file (scripts/make-data-folder).
  const std::string golden = std::string(ORV_TEST_DIR) + "/golden/modelPrm";
  const std::string text = ToText(defaults);
  // With ORV_WRITE_GOLDEN set to 1 the golden file is rewritten instead of compared, so such a run
  // accepts whatever the defaults now produce. Both branches open the file in binary mode to keep
  // the "\r\n" endings as they are.
  if (const char* w = std::getenv("ORV_WRITE_GOLDEN"); w && std::string(w) == "1") {
    std::ofstream(golden, std::ios::binary) << text;
  } else {
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(text, ss.str());
  }
  // Elements and bullets are keyed by the labels of their kinds.
  EXPECT_NE(text.find("\r\nair = {"), std::string::npos) << text;
  // The leading line break pins the key to the start of a line, so a longer key merely ending in
  // the same letters does not match.
  EXPECT_NE(text.find("\r\nscythe2h = 0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nsci-fi = 0\r\n"), std::string::npos) << text;

  ModelPrm authored = AuthoredPrm();
  ModelPrm sorted = AuthoredPrm();
  // Any archive that is not an editing one sorts the object it visits, so this turns the types 5,
  // 2, 9 into 2, 5, 9 and gives the order expected of each record read back.
  ToText(sorted);  // writing sorts as well
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    ModelPrm back;
    ASSERT_TRUE(RoundTrip(form, authored, back));
    ExpectSame(back, sorted);
  }
}

// Step types listed 5, 2, 9 are sorted, and so is every type's surface list; lookups of
// unlisted keys fall back to the no-step record or the type's default.
TEST_F(ModelPrmTest, StepTablesAreSortedAndLookedUpByHalving) {
  ModelPrm source = AuthoredPrm();
  const std::string text = ToText(source);
  ModelPrm p;
  FromText(text, p);
  ASSERT_EQ(p.stepTypePrms.size(), 3u);
  EXPECT_EQ(p.stepTypePrms[0].first, 2);
  EXPECT_EQ(p.stepTypePrms[1].first, 5);
  EXPECT_EQ(p.stepTypePrms[2].first, 9);
  ASSERT_EQ(p.stepTypePrms[1].second.steps.size(), 2u);
  EXPECT_EQ(p.stepTypePrms[1].second.steps[0].first, 1);
  EXPECT_EQ(p.stepTypePrms[1].second.steps[1].first, 9);

  struct Case {
    int32_t type, surface;
    uint32_t model;
    bool water;
    const StepPrm* same;  // the record expected by address, when it is a fallback
  };
  // Type 5 on surface 4 falls between the listed 1 and 9 and gets the type's default 50; type 2
  // has an empty list and gives its default 20. The unlisted types 3, -1 and 10 lie between,
  // before and after the stored 2, 5 and 9, so the search misses in each position.
  const Case cases[] = {
      {5, 9, 59, true, nullptr},   {5, 1, 51, false, nullptr}, {9, 3, 93, false, nullptr},
      {5, 4, 50, false, &p.stepTypePrms[1].second.defaultStep}, {2, 0, 20, true, nullptr},
      {3, 9, 0, false, &p.noStep}, {-1, 0, 0, false, &p.noStep}, {10, 3, 0, false, &p.noStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " surface " << c.surface);
    const StepPrm& s = p.findStep(c.type, c.surface);
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.water, c.water);
    // Comparing addresses shows which record was returned, and that it is the stored one and not a
    // copy; equal contents would not prove that.
    if (c.same) {
      EXPECT_EQ(&s, c.same);
    }
  }
}

// New list elements read from the file start from their defaults.
TEST_F(ModelPrmTest, ListElementsMissingFieldsStartFromDefaults) {
  ModelPrm p;
  // The outer entry leaves out defaultStep and the inner one its whole second part, so both levels
  // of new elements are covered.
  FromText("stepTypePrms = [ { first = 4 second = { steps = [ { first = 2 } ] } } ]\r\n", p);
  ASSERT_EQ(p.stepTypePrms.size(), 1u);
  EXPECT_EQ(p.stepTypePrms[0].first, 4);
  EXPECT_EQ(p.stepTypePrms[0].second.defaultStep.model, 0u);
  ASSERT_EQ(p.stepTypePrms[0].second.steps.size(), 1u);
  EXPECT_EQ(p.stepTypePrms[0].second.steps[0].second.model, 0u);
  EXPECT_FALSE(p.stepTypePrms[0].second.steps[0].second.water);
}

// "config/modelPrm" through the file access: read when present, defaults kept when not.
TEST_F(ModelPrmTest, LoadReadsTheConfigFileOrKeepsTheDefaults) {
  // load uses a relative path, so the file must lie under the current directory. A "config" folder
  // already there is deleted with its contents, both now and at the end.
  const std::filesystem::path dir = std::filesystem::current_path() / "config";
  std::filesystem::remove_all(dir);
  ModelPrm missing;
  EXPECT_FALSE(missing.load());
  EXPECT_EQ(missing.particlesAllocMax, 300000000);

  std::filesystem::create_directories(dir);
  // "bow" stands at the top level of the text, yet it reaches the bullets block. Each element's
  // own bow lies inside that element's braces and is not meant by it.
  std::ofstream(dir / "modelPrm", std::ios::binary) << "particlesAllocMax = 5\r\nbow = 12\r\n";
  ModelPrm read;
  EXPECT_TRUE(read.load());
  EXPECT_EQ(read.particlesAllocMax, 5);
  EXPECT_EQ(read.bullets[WT_BOW], 12u);
  // A key absent from the file keeps its default even though the load succeeded.
  EXPECT_EQ(read.kSplineTau, 0.1f);

  LoadModelPrm();  // the process's set, as the session object loads it
  EXPECT_EQ(modelPrm().particlesAllocMax, 5);
  // The set outlives this test, so it is reset to keep the loaded 5 from reaching other tests in
  // the same process.
  modelPrm() = ModelPrm{};
  std::filesystem::remove_all(dir);
}

}  // namespace
