/*
 * Checks the parameter structures largely by text round trips: a structure is written to or read
 * from text, then its fields or its rewritten text are compared with expected values. Other tests
 * draw icons through a recording renderer, look up translations and names, and run an editing
 * archive over the parameters. Much of the state is process-wide: prm(), the global Config, the
 * localization table and the installed hooks. Tests that change it generally set a known state
 * first and put it back at the end, so that their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/config/build_prm.h"
#include "net/link/rsa.h"
#include "app/config/camera_prm.h"
#include "app/config/config.h"
#include "app/config/links.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "golden.h"
#include "platform/msgbox.h"
#include "refl/DamagedInput.h"

namespace {

using config_test::readText;
using config_test::writeText;

TEST(GameParameters, DefaultsWriteTheGoldenFileAndReadBack) {
  Prm p;
  const std::string text = writeText(p);
  config_test::expectGolden(text, "prm");
  // Grouping blocks leave no level: their keys stand at the root.
  EXPECT_NE(text.find("\r\ngammaMin = 0.6\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nradarRadiusMin = 4.\r\n"), std::string::npos);
  // Hooks of absent owners write nothing.
  EXPECT_EQ(text.find("hintsPrm"), std::string::npos);
  EXPECT_EQ(text.find("dynamicText"), std::string::npos);

  Prm back;
  // These fields are moved off their defaults before the read. A fresh Prm would match the text
  // even if the read did nothing, while here each of them has to be restored from its key.
  back.gammaMin = 0;
  back.cameraPrm.treeAlpha = 1;
  back.formsPrm.pvpCompleteTime = 0;
  back.bridge.iterations = 7;
  readText(back, text);
  EXPECT_EQ(writeText(back), text);
}

TEST(GameParameters, OneKeyChangesOnlyItself) {
  Prm p;
  readText(p, "gammaMax = 2.5\r\n");
  EXPECT_FLOAT_EQ(p.gammaMax, 2.5f);
  Prm fresh;
  fresh.gammaMax = 2.5f;
  // Comparing the full text of both objects shows a change in any written field, not just in the
  // one that was read.
  EXPECT_EQ(writeText(p), writeText(fresh));

  // The hint sizes: a list of unnamed short pairs, kept in file order.
  readText(p, "hintSizes = [ { 200 100 } { -3 7 } ]\r\n");
  ASSERT_EQ(p.hintSizes.size(), 2u);
  // The pairs are signed and are not sorted: 200 stays ahead of -3, as in the text.
  EXPECT_EQ(p.hintSizes[0], (Tvec<short, 2>{200, 100}));
  EXPECT_EQ(p.hintSizes[1], (Tvec<short, 2>{-3, 7}));
  EXPECT_NE(writeText(p).find("hintSizes = [ { 200 100 } { -3 7 } ]"), std::string::npos);
}

TEST(GameParameters, KeyedListsAreSortedAfterEachPass) {
  Prm p;
  // The keys in these lists are given out of order, for example 7 before 3 and 5 before -1, so the
  // checks below pass only if reading sorts them.
  readText(p,
           "portraits = [ { first = 7 second = { x = 1 } } { first = 3 second = { x = 2 } } ]\r\n"
           "mobColors = [ { first = 5 second = { 1 0 0 1 } } { first = -1 second = { 0 1 0 1 } } ]\r\n"
           "mobLevelBg = [ { first = 2 second = 20 } { first = 1 second = 10 } ]\r\n"
           "statTraits = [ { first = \"b\" second = { name = \"B\" valueAsPercent = true } } "
           "{ first = \"a\" second = { name = \"A\" } } ]\r\n"
           "charStringMaps = [ [ { first = \"\xE2\x82\xAC\" second = \"euro\" } "
           "{ first = \"zz\" second = \"z\" } { first = \"z\" second = \"short\" } ] ]\r\n"
           "formsPos = [ { first = \"b\" second = { 1 1 } } { first = \"a\" second = { 0 0 } } ]\r\n");
  ASSERT_EQ(p.portraits.size(), 2u);
  EXPECT_EQ(p.portraits[0].first, 3);
  EXPECT_FLOAT_EQ(p.portraits[0].second.x, 2.0f);
  EXPECT_FLOAT_EQ(p.portraits[0].second.theta, 45.0f);  // a missing key keeps its default
  EXPECT_EQ(p.portraits[1].first, 7);
  // Keys compare as signed numbers, so -1 comes before 5.
  EXPECT_EQ(p.mobColors[0].first, -1);
  EXPECT_EQ(p.mobLevelBg[0].second, 10);
  EXPECT_EQ(p.statTraits[0].first, TString<char16_t>(u"a"));
  EXPECT_TRUE(p.statTraits[1].second.valueAsPercent);
  // Unit order: "z" before "zz" before the euro sign (0x20AC).
  const auto& map = p.charStringMaps[0].entries;
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].first, TString<char16_t>(u"z"));
  EXPECT_EQ(map[1].first, TString<char16_t>(u"zz"));
  EXPECT_EQ(map[2].first, TString<char16_t>(u"€"));
  // Lookup is by the whole key: "zz" gives "z", the text of its own entry, and not that of the
  // entry keyed "z".
  ASSERT_NE(p.charStringMaps[0].find(u"zz"), nullptr);
  EXPECT_EQ(p.charStringMaps[0].find(u"zz")->text, TString<char16_t>(u"z"));
  EXPECT_EQ(p.formsPos[0].first, TString<char>("a"));
}

TEST(GameParameters, LoadCopiesTheChatColoursEvenWithoutAFile) {
  // The file name below is relative, so an empty folder of its own guarantees that the file is
  // missing.
  config_test::ScopedTestDir dir;
  Config& global = Config::createGlobal();
  // A marker value that must be overwritten. Without it the zeros expected below could be left
  // from before the load.
  global.chat.messageColors[0] = 0x12345678u;
  prm().set_defaults();
  // A false result means only that no file was read. The copy into the global chat colours happens
  // all the same, here with the default list, which gives 0.
  EXPECT_FALSE(prm().load("config/missing_prm"));
  EXPECT_EQ(global.chat.messageColors[0], 0u);
  EXPECT_EQ(global.chat.messageColors[1], 0u);

  Prm p;
  readText(p, "chatColors = [ { 1 0 0 1 } { 0 0 1 0.5 } ]\r\n");
  p.copyChatColors(global.chat);
  // Colours are packed as alpha, red, green, blue from the high byte down: { 1 0 0 1 } is opaque
  // red, 0xFFFF0000. Fractions are cut, not rounded: alpha 0.5 * 255 = 127.5 becomes 127, or 0x7F.
  EXPECT_EQ(global.chat.messageColors[0], 0xFFFF0000u);
  EXPECT_EQ(global.chat.messageColors[1], 0x7F0000FFu);
  Config::destroyGlobal();
}

TEST(GameParameters, PortraitForInsertsACopyOfTheDefaultOnce) {
  Prm p;
  p.defaultPortrait.distance = 3.5f;
  // An entry with a larger key is already there, so the new key 5 has to be inserted in front of
  // it and not appended.
  p.portraits.push_back({10, Prm::Portrait{}});
  // The flag chooses which id is remembered: true sets targetPortraitId, false sets myPortraitId.
  Prm::Portrait& first = p.portraitFor(5, true);
  EXPECT_EQ(p.targetPortraitId, 5);
  EXPECT_FLOAT_EQ(first.distance, 3.5f);
  ASSERT_EQ(p.portraits.size(), 2u);
  EXPECT_EQ(p.portraits[0].first, 5);
  // Changed through the returned reference. The second call must see 90, which shows that it found
  // the stored entry, while defaultPortrait keeps 0 because the entry is a copy of it.
  first.psi = 90.0f;
  Prm::Portrait& second = p.portraitFor(5, false);
  EXPECT_EQ(p.myPortraitId, 5);
  EXPECT_EQ(p.portraits.size(), 2u);
  EXPECT_FLOAT_EQ(second.psi, 90.0f);
  EXPECT_FLOAT_EQ(p.defaultPortrait.psi, 0.0f);

  // The plain find-or-insert gives the portrait defaults, not defaultPortrait.
  Prm::Portrait& fresh = SortedMap::getOrInsert(7, p.portraits);
  EXPECT_EQ(fresh, Prm::Portrait{});
  ASSERT_EQ(p.portraits.size(), 3u);
  // The keys are now 5, 7 and 10, so the new entry lands at index 1.
  EXPECT_EQ(p.portraits[1].first, 7);
  // Asking again for a present key returns the same element and inserts nothing.
  EXPECT_EQ(&SortedMap::getOrInsert(7, p.portraits), &p.portraits[1].second);
}

ColorMatrix4 scaleMatrix(float s) {
  ColorMatrix4 m;
  for (int i = 0; i < 3; ++i) m.m[i][i] = s;
  return m;
}
ColorMatrix4 hueShift(float h) {
  ColorMatrix4 m;
  m.m[0][1] = h;  // any non-commuting partner is enough to see the order
  return m;
}

TEST(ColoringPars, MatrixIsLevelsBrightnessSaturationHue) {
  colorMatrixFunctions() = {&scaleMatrix, &hueShift};
  Prm::ColoringPars c;
  readText(c, "0.5 2 0 0 1 0 1\r\n");  // h s b ib iw ob ow: identity levels
  // The levels here have gain (1 - 0) / (1 - 0) = 1 and offset 0, and the brightness is 0, so just
  // the saturation and hue matrices remain in the expected result.
  ColorMatrix4 sh = ColorMatrix4::multiply(scaleMatrix(2), hueShift(0.5f));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_FLOAT_EQ(c.matrix[i][j], sh.m[i][j]) << i << j;
    }

  // Equal input bounds keep a finite gain; equal output bounds a zero one.
  struct Case {
    float ib, iw, ob, ow;
  } cases[] = {{0.5f, 0.5f, 0, 1}, {0.3f, 0.2f, 0, 1}, {0, 1, 0.4f, 0.4f}};
  // The cases are equal input bounds, input bounds in reverse (0.3 down to 0.2) and equal output
  // bounds. The gain divides by iw - ib, so the first would give an infinity if it were not
  // handled.
  for (const Case& k : cases) {
    Prm::ColoringPars e;
    e.s = 1;
    e.ib = k.ib, e.iw = k.iw, e.ob = k.ob, e.ow = k.ow;
    // The fields were assigned directly, so the matrix has to be rebuilt by hand; in the case
    // above, reading the text did that.
    e.rebuildMatrix();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 4; ++j) {
        EXPECT_TRUE(std::isfinite(e.matrix[i][j])) << k.ib;
      }
    }
  }
  // Levels and brightness: out = k * (in + b) + o.
  colorMatrixFunctions() = {};
  Prm::ColoringPars l;
  l.b = 0.1f, l.ib = 0.2f, l.iw = 0.6f, l.ob = 0.0f, l.ow = 1.0f;
  l.rebuildMatrix();
  // The gain is k = (1 - 0) / (0.6 - 0.2) = 2.5 and the offset o = 0 - 0.2 * 2.5 = -0.5. The last
  // column therefore holds 2.5 * 0.1 - 0.5 = -0.25.
  EXPECT_NEAR(l.matrix[0][0], 2.5f, 1e-5f);
  EXPECT_NEAR(l.matrix[0][3], 2.5f * 0.1f - 0.5f, 1e-5f);
}

// Records what the icons draw.
class RecordingRenderer : public IconRenderer {
 public:
  // Each call is recorded, so the number of entries shows whether the icon's cache was used.
  void* loadTexture(const char* path) override {
    loads.push_back(path);
    return &texture;
  }
  void releaseTexture(void*) override { ++releases; }
  void* loadAnimation(const char*) override { return &animation; }
  // Gives a handle different from the player's, so a test can tell a frame from the player itself,
  // and null for an unknown player.
  void* animationFrame(void* player) override { return player == &animation ? &frame : nullptr; }
  void resetAnimation(void*) override { ++resets; }
  // World x and y pass through as map coordinates, so tests can choose the position on the map
  // directly.
  void worldToMapUV(const float world[3], const void*, float& u, float& v) override {
    u = world[0];
    v = world[1];
  }
  void miniMapUV(const float world[3], float& u, float& v) override {
    u = world[0];
    v = world[1];
  }
  // A scale other than 100 makes a forgotten scale factor visible in the quad sizes.
  int scalePercent() override { return 50; }
  void drawImage(const Quad& q) override { quads.push_back(q); }

  // The first three exist for their addresses, which serve as distinct non-null handles; their
  // values are not used.
  int texture = 0, animation = 0, frame = 0, releases = 0, resets = 0;
  std::vector<std::string> loads;
  std::vector<Quad> quads;
};

TEST(Icons, MiniMapFadeBetweenTheTwoRadii) {
  RecordingRenderer r;
  SetIconRenderer(&r);
  // The two radii come from the shared parameters, so these must hold the defaults for the
  // distances below to be right.
  prm().set_defaults();
  Prm::Icon icon;
  icon.texturePath = "ui/radar/npc.png";
  const plat::Rect map{100, 200, 300, 400};
  struct Case {
    float d;
    bool drawn;
    float fade;
  } cases[] = {{0.0f, true, 1.0f}, {0.45f, true, 1.0f}, {0.46f, true, -0.6f}, {0.475f, false, 0}, {0.6f, false, 0}};
  for (const Case& k : cases) {
    r.quads.clear();
    // The point lies d to the right of the map centre (0.5, 0.5), so d is its distance from the
    // centre.
    const float uv[3] = {0.5f + k.d, 0.5f, 0.0f};
    Prm::Icon::drawOnMiniMap(Color4f::WHITE, map, icon, uv, 0.0f);
    // Has to stop the test on a mismatch, since quads[0] is read next. An icon can still be drawn
    // with a fade below zero: at 0.46 it is -0.6, and at 0.475 no quad is made.
    ASSERT_EQ(r.quads.size(), k.drawn ? 1u : 0u) << k.d;
    if (k.drawn) {
      EXPECT_NEAR(r.quads[0].fade, k.fade, 1e-4f) << k.d;
    }
  }
  EXPECT_EQ(r.loads.size(), 1u);  // loaded once through the cache

  // On a map: centre from the map coordinates, half size = scale% * 0.01 * size.
  r.quads.clear();
  const float world[3] = {0.25f, 0.5f, 0.0f};
  Prm::Icon::drawOnMap(map, Color4f::RED, icon, nullptr, world, 1.5f, {3, 1, 10, 2});
  ASSERT_EQ(r.quads.size(), 1u);
  // The map spans 100 to 300 across and 200 to 400 down, so the centre is 100 + 0.25 * 200 = 150
  // and 200 + 0.5 * 200 = 300. The half size is 50 * 0.01 * 10 = 5.
  EXPECT_FLOAT_EQ(r.quads[0].left, 150.0f - 5.0f);
  EXPECT_FLOAT_EQ(r.quads[0].bottom, 300.0f + 5.0f);
  EXPECT_FLOAT_EQ(r.quads[0].fade, 1.0f);
  EXPECT_EQ(r.quads[0].frame.column, 3);
  EXPECT_EQ(r.quads[0].frame.row, 1);
  EXPECT_EQ(r.quads[0].frame.columns, 10);
  EXPECT_EQ(r.quads[0].frame.rows, 2);

  Prm::Icon empty;
  r.quads.clear();
  // An icon without a texture path draws nothing.
  Prm::Icon::drawOnMap(map, Color4f::RED, empty, nullptr, world, 0);
  EXPECT_TRUE(r.quads.empty());

  // Releasing: plain icons give back their texture, animated ones reset their player.
  prm().playerIcon.texturePath = "a.png";
  prm().charIcon.texturePath = "b.png";
  prm().charIcon.animated = true;
  // Textures are fetched on first use, so both icons are asked for theirs before the release;
  // otherwise there would be nothing to give back.
  EXPECT_NE(prm().playerIcon.texture(), nullptr);
  EXPECT_EQ(prm().charIcon.texture(), &r.frame);
  prm().releaseIcons();
  EXPECT_EQ(r.releases, 1);
  EXPECT_EQ(r.resets, 1);
  EXPECT_EQ(prm().playerIcon.loaded, nullptr);
  // The renderer is a local object and must be taken out before it goes out of scope, or the icon
  // code would keep a dangling pointer.
  SetIconRenderer(nullptr);
  prm().set_defaults();
}

TEST(LocalizeText, TranslationOrTheTextItself) {
  localization_table().clear();
  EXPECT_EQ(LocalizeText(u""), TString<char16_t>(u""));
  // The table is empty here, so the text comes back unchanged.
  EXPECT_EQ(LocalizeText(u"Меч"), TString<char16_t>(u"Меч"));
  const AString key = LocalizationKey(u"Меч");
  // Builds a one-line localization file in memory: byte order mark, key, '=', translation, line
  // end.
  std::u16string line = u"\uFEFF" + std::u16string(key.c_str(), key.c_str() + key.length()) + u"=Sword\n";
  // The length is in bytes, two for each char16_t.
  ParseLocalizationFile(line.data(), line.size() * 2);
  EXPECT_EQ(LocalizeText(u"Меч"), TString<char16_t>(u"Sword"));
  localization_table().clear();

  // The lookup goes through the installed hook, as LocalizeKey's does.
  set_localization_lookup([](const AString& k) -> const WideString* {
    // Static because the hook returns a pointer, which must stay valid after the call.
    static WideString hooked(u"Blade");
    return k == LocalizationKey(u"Меч") ? &hooked : nullptr;
  });
  EXPECT_EQ(LocalizeText(u"Меч"), TString<char16_t>(u"Blade"));
  // A null from the hook means no translation, and the text itself is used.
  EXPECT_EQ(LocalizeText(u"Щит"), TString<char16_t>(u"Щит"));
  // The hook is process-wide; left installed, it would answer lookups in later tests.
  set_localization_lookup(nullptr);
}

TEST(CameraParameters, ReadingSetsTheCameraFieldOfView) {
  // Static so that the lambda can reach it without a capture.
  static float fov = 0;
  configLinks().cameraFovRead = [](float radians) { fov = radians; };
  CameraPrm c;
  const std::string text = writeText(c);
  // Position 0 means that Fov is the first key written.
  EXPECT_EQ(text.find("Fov = 45."), 0u);
  EXPECT_LT(text.find("pitchMaxDown"), text.find("pitchMinUp"));
  EXPECT_EQ(fov, 0.0f);  // writing does not touch the camera
  readText(c, "Fov = 60\r\n");
  // The file holds degrees and the hook receives radians: 60 becomes about 1.0472.
  EXPECT_FLOAT_EQ(fov, float(60.0 * 0.017453293005625408));
  configLinks().cameraFovRead = nullptr;
}

// A damaged parameter file is input, not a fault of the program: reading it opens no
// dialog, one warning names the file and its first damaged place, and reading goes on
// (what comes before the damage is read, the rest keeps its defaults).
TEST(GameParameters, DamagedFilesGiveOneReportNamingThem) {
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(1596);
  std::string noise(8192, ' ');
  // The remainder is 0 to 254, so the bytes run from 1 to 255 and the text contains no terminating
  // zero.
  for (char& c : noise) c = static_cast<char>(random() % 255 + 1);
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    std::function<bool()> load;
    const char* firstPlace;  // a part of the first report's text
    std::function<void()> check;
  } cases[] = {
      {"random bytes", "config/prm", noise, [] { return prm().load("config/prm"); },
       "; the game goes on with the defaults for what could not be read", nullptr},
      {"a field without '=' among readable ones", "config/prm",
       "cnAlpha = 0.25\r\nselectedFontSize 7\r\nchatColors = [ { 1 0 0 1 }\r\n",
       [] { return prm().load("config/prm"); }, "expected '=' at line 2",
       [] { EXPECT_EQ(prm().cnAlpha, 0.25f); }},
      {"deployment parameters cut short", "config/buildPrm",
       "language = \"de\"\r\nlogins = [ { address = \"a.example\" port = 3 }\r\n",
       [] {
         // A local object is enough, and its language is checked here because it is gone once the
         // lambda returns. The language stands before the cut, so it must have been read.
         BuildPrm b;
         const bool read = b.load("config/buildPrm");
         EXPECT_EQ(b.language, TString<char>("de"));
         return read;
       },
       "Reached end of file while reading container", nullptr},
  };
  config_test::ScopedTestDir dir;
  std::filesystem::create_directory("config");
  // Loading the parameters copies the chat colours into the global Config, so it is created before
  // the first case.
  Config::createGlobal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prm().set_defaults();
    config_test::writeFile(c.file, c.text);
    int boxes = 0;
    // Takes the place of the real dialog, which would hold up the test run, and counts the
    // requests.
    plat::MessageBoxHandler boxHandler = plat::setMessageBoxHandler([&](const plat::MessageBoxRequest&) {
      ++boxes;
      return plat::MsgAnswer::Retry;
    });
    std::vector<std::pair<std::string, std::string>> reports;
    refl::DamagedInputSink sink =
        refl::setDamagedInputSink([&](const char* where, const char* what) { reports.emplace_back(where, what); });
    // Damage does not make the load fail: true means that the file was there and was read as far
    // as possible.
    EXPECT_TRUE(c.load());
    // Both handlers refer to locals of this loop pass, so the previous ones go back before the
    // checks. A failed ASSERT leaves the function at once and would skip a later restore.
    refl::setDamagedInputSink(std::move(sink));
    plat::setMessageBoxHandler(std::move(boxHandler));
    EXPECT_EQ(boxes, 0);
    ASSERT_EQ(reports.size(), 1u);
    // The report names the file by the path that was given to load.
    EXPECT_EQ(reports[0].first, c.file);
    EXPECT_NE(reports[0].second.find(c.firstPlace), std::string::npos) << reports[0].second;
    EXPECT_EQ(reports[0].second.find("::"), std::string::npos) << "no reader's function: " << reports[0].second;
    if (c.check) c.check();
  }
  prm().set_defaults();
  Config::destroyGlobal();
}

TEST(DeploymentParameters, DefaultsAndPartialFiles) {
  BuildPrm b;
  EXPECT_EQ(b.language, TString<char>("ru"));
  EXPECT_TRUE(b.logins.empty());
  EXPECT_NE(b.addCashUrl.view().find(u"/ru/payment/?game_id=14&user_id=<i>"), std::u16string_view::npos);
  EXPECT_NE(b.editService.view().find(":6144"), std::string_view::npos);
  // The servers' key is a deployment setting whose default is the built-in key.
  EXPECT_EQ(b.serverPublicKey, TString<char>(kDefaultServerPublicKeyText));
  config_test::expectGolden(writeText(b), "buildPrm");

  readText(b, "serverPublicKey = \"0x1234ABCD\"\r\n");
  EXPECT_EQ(b.serverPublicKey, TString<char>("0x1234ABCD"));
  // Puts the key and the other fields back, so the next read starts from the defaults.
  b.set_defaults();

  readText(b, "language = \"en\"\r\n");
  EXPECT_EQ(b.language, TString<char>("en"));
  EXPECT_TRUE(b.logins.empty());

  readText(b, "logins = [ { address = \"c.example\" port = 3 } { address = \"a.example\" port = 1 } "
              "{ address = \"10.0.0.2\" } ]\r\n");
  ASSERT_EQ(b.logins.size(), 3u);
  // Unlike the keyed lists of Prm, the logins are not sorted: "c.example" stays first.
  EXPECT_EQ(b.logins[0].address, TString<char>("c.example"));
  EXPECT_EQ(b.logins[1].port, 1);
  EXPECT_EQ(b.logins[2].address, TString<char>("10.0.0.2"));

  config_test::ScopedTestDir dir;
  std::filesystem::create_directory("config");
  config_test::writeFile("config/buildPrm", "language = \"de\"\r\n");
  BuildPrm f;
  // Without an argument, load reads config/buildPrm below the working directory, which is the file
  // just written.
  EXPECT_TRUE(f.load());
  EXPECT_EQ(f.language, TString<char>("de"));
  BuildPrm missing;
  // A missing file gives false and leaves the defaults in place.
  EXPECT_FALSE(missing.load("config/none"));
  EXPECT_EQ(missing.language, TString<char>("ru"));
}

TEST(SlotNames, EquipSlotsAttachPointsAndParts) {
  // The descriptions are filled by registration, so both calls come before the lookups.
  RegisterEquipSlots();
  RegisterAttachPoints();
  EXPECT_STREQ(EquipSlotEnumDescription().name(STE_GLOVES), "STE_GLOVES");
  EXPECT_STREQ(EquipSlotEnumDescription().label(STE_RIGHT_ARM), "right arm");
  EXPECT_EQ(EquipSlotEnumDescription().names().size(), 15u);
  EXPECT_STREQ(EquipSlotEnumDescription().names()[2], "STE_ARMOR");  // registration order
  EXPECT_STREQ(AttachPointEnumDescription().label(APT_BACKSHIELD), "Backshield");
  // The stored identifiers run 0-27 without a gap; only 0-15 keep their landed labels.
  for (int v = 0; v < 28; ++v) EXPECT_GE(AttachPointEnumDescription().indexOf(v), 0) << v;
  EXPECT_STREQ(AttachPointEnumDescription().name(APT_RKNEE), "APT_RKNEE");
  EXPECT_STREQ(AttachPointEnumDescription().name(APT_ELEMENT_BURST), "APT_ELEMENT_BURST");
  // An unknown value gives -1, which is why the loop above tests for at least 0.
  EXPECT_EQ(AttachPointEnumDescription().indexOf(28), -1);
  // Indexed by slot: slot 0 gives part 3 and slot 9 part 4. The result 0 is shared by slots 1, 3
  // and 4 and by the out-of-range slot 10.
  const int parts[10] = {3, 0, 5, 0, 0, 12, 8, 11, 9, 4};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(EquipSlotPartIndex(i), parts[i]);
  EXPECT_EQ(EquipSlotPartIndex(10), 0);
}

TEST(LogicConfig, KeysInOrder) {
  logic_config c;
  readText(c, "DIALOG_DISTANCE = 4.5\r\nMAX_ACTIVE_QUESTS_PREMIUM = 30\r\nABILITY_DASH_ID = 77\r\n");
  EXPECT_FLOAT_EQ(c.dialogDistance, 4.5f);
  EXPECT_EQ(c.activeQuestsMaxPremium, 30);
  EXPECT_EQ(c.abilityDashId, 77u);
  const std::string text = writeText(c);
  EXPECT_EQ(text.find("LOOT_PICK_DISTANCE"), 0u);
  EXPECT_LT(text.find("COST_MAIL_SEND"), text.find("MAX_EQUIP_UPGRADE_LEVEL"));
}

// A pass of an editor over the parameters: it sees every field and changes none.
class EditorPass final : public refl::Archive {
 public:
  // The flags mark the pass as output for editing, so code that reacts to reading, such as the
  // sorting of lists, can tell it apart.
  EditorPass() : refl::Archive(OUTPUT | EDIT) {}
  using refl::Archive::operator();
  // Runs a nested serializer on this same archive, so the pass also goes down into grouped fields.
  bool operator()(const refl::Serializer& ser, const char*, const char*) override { return ser(*this); }
  // Accepts a list as a whole without visiting its elements.
  bool operator()(refl::ContainerSerializationInterface&, const char*, const char*) override { return true; }
#define EDITOR_PASS_VALUE(T) \
  bool operator()(T&, const char*, const char*) override { return true; }
  EDITOR_PASS_VALUE(char)
  EDITOR_PASS_VALUE(signed char)
  EDITOR_PASS_VALUE(unsigned char)
  EDITOR_PASS_VALUE(short)
  EDITOR_PASS_VALUE(unsigned short)
  EDITOR_PASS_VALUE(unsigned long long)
  EDITOR_PASS_VALUE(long long)
  EDITOR_PASS_VALUE(unsigned int)
  EDITOR_PASS_VALUE(int)
  EDITOR_PASS_VALUE(double)
  EDITOR_PASS_VALUE(float)
  EDITOR_PASS_VALUE(std::u16string)
  EDITOR_PASS_VALUE(std::string)
  EDITOR_PASS_VALUE(bool)
#undef EDITOR_PASS_VALUE
};

// Copies the keys in stored order, so the result can be compared after the list itself has
// changed.
std::vector<std::u16string> statKeys(const Prm& p) {
  std::vector<std::u16string> keys;
  for (const auto& [key, trait] : p.statTraits) keys.emplace_back(key.view());
  return keys;
}

TEST(StatTraits, KeysInUnitOrderAndEditorPassesKeepTheOrder) {
  prm().set_defaults();
  readText(prm(),
           "statTraits = [ { first = \"\xD0\x91\" second = { name = \"cyr\" } } "
           "{ first = \"ab\" second = { valueAsPercent = true } } "
           "{ second = { name = \"nameless key\" } } "
           "{ first = \"a\" second = { name = \"lower\" } } "
           "{ first = \"B\" second = { name = \"upper\" valueAsPercent = false } } ]\r\n");
  // The entry without a first gets the empty key and leads. Then come B (0x42), a (0x61), its
  // longer form ab, and U+0411, which the text holds as the UTF-8 bytes D0 91.
  EXPECT_EQ(statKeys(prm()), (std::vector<std::u16string>{u"", u"B", u"a", u"ab", u"\u0411"}));
  struct Case {
    const char16_t* key;
    const char16_t* name;
    bool percent;
  } cases[] = {{u"ab", u"", true}, {u"a", u"lower", false}, {u"B", u"upper", false}, {u"\u0411", u"cyr", false}};
  for (const Case& c : cases) {
    const Prm::StatTrait& t = getStatTrait(c.key);
    EXPECT_EQ(t.name, TString<char16_t>(c.name));
    EXPECT_EQ(t.valueAsPercent, c.percent);
  }
  EXPECT_EQ(statDisplayName(u"ab"), TString<char16_t>(u"ab"));  // no name: the key
  // Looking up keys that are present adds no entries.
  EXPECT_EQ(prm().statTraits.size(), 5u);

  // An editor's pass leaves the list as it is; a reading pass sorts it.
  std::swap(prm().statTraits.front(), prm().statTraits.back());
  // The empty key and U+0411 have just changed places, so a sort during the editor's pass would
  // show.
  const std::vector<std::u16string> swapped = statKeys(prm());
  EditorPass editor;
  prm().serialize(editor);
  EXPECT_EQ(statKeys(prm()), swapped);
  // The text does not mention statTraits at all; the sort belongs to the reading pass, not to the
  // list's key.
  readText(prm(), "statsNameSize = 20\r\n");
  EXPECT_EQ(statKeys(prm()).front(), u"");
  prm().set_defaults();
}

TEST(StatTraits, MissingKeysAreAddedOnceAtTheirPlace) {
  prm().set_defaults();
  // Asking for an unknown stat adds an entry for it, with an empty name, and the key is shown
  // instead.
  EXPECT_EQ(statDisplayName(u"Crit"), TString<char16_t>(u"Crit"));
  ASSERT_EQ(prm().statTraits.size(), 1u);
  EXPECT_TRUE(prm().statTraits[0].second.name.empty());
  EXPECT_FALSE(prm().statTraits[0].second.valueAsPercent);
  EXPECT_EQ(statDisplayName(u"Crit"), TString<char16_t>(u"Crit"));
  getStatTrait(u"crit");  // a different stat
  getStatTrait(u"Ab");
  getStatTrait(u"Crit");
  // Keys are case-sensitive and ordered by code unit: A (0x41), C (0x43), c (0x63). The repeated
  // "Crit" adds nothing.
  EXPECT_EQ(statKeys(prm()), (std::vector<std::u16string>{u"Ab", u"Crit", u"crit"}));
  prm().set_defaults();
}

TEST(StatTraits, DisplayNamesThroughTheLocalization) {
  prm().set_defaults();
  localization_table().clear();
  // push_back does not sort, so the two entries are added in key order by hand.
  prm().statTraits.push_back({u"atk", Prm::StatTrait{u"Атака", false}});
  prm().statTraits.push_back({u"def", Prm::StatTrait{u"Защита", false}});
  // A translation is found by the key made from the display name, not by the stat's own key "atk".
  const AString key = LocalizationKey(u"Атака");
  std::u16string line = u"\uFEFF" + std::u16string(key.c_str(), key.c_str() + key.length()) + u"=Attack\n";
  ParseLocalizationFile(line.data(), line.size() * 2);
  EXPECT_EQ(statDisplayName(u"atk"), TString<char16_t>(u"Attack"));
  EXPECT_EQ(statDisplayName(u"def"), TString<char16_t>(u"Защита"));  // no translation: as written
  localization_table().clear();
  prm().set_defaults();
}

}  // namespace
