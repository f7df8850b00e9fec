// The game parameters: presentation and behaviour constants read once from the text
// archive "config/prm". Every subsystem reads the fields directly.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/config/camera_prm.h"
#include "app/config/config.h"
#include "app/config/prm_records.h"
#include "core/math/color.h"
#include "core/math/vec.h"
#include "core/strings/tstring.h"
#include "interface/prm/forms_prm.h"
#include "refl/Archive.h"

struct Prm {
  using Color = PrmColor;
  using ColoringPars = PrmColoringPars;
  using Portrait = PrmPortrait;
  using Icon = PrmIcon;
  using Stat = PrmStat;
  using StatTrait = PrmStatTrait;
  using TextMap = StaticMap<TString<char16_t>, LocString>;
  using ModelList = std::vector<std::uint32_t>;

  Prm();
  void set_defaults();
  void serialize(refl::Archive& ar);
  // Reads "config/prm", then copies the two chat colours (packed ARGB) into the chat
  // configuration of the settings record, whether or not the file was read.
  bool load(const char* fileName = "config/prm");
  void copyChatColors(ChatConfig& chat) const;

  // The portrait of a model id (inserted as a copy of defaultPortrait when missing);
  // remembers the id as the target's or the player's.
  Portrait& portraitFor(int modelId, bool target);
  // Resets animated radar icons and releases the textures of the others.
  void releaseIcons();

  // Serializers of the tooltip templates and of the floating-text settings; their
  // blocks are written only once their owners install them.
  static std::function<void(refl::Archive&)>& hintsPrmHook();
  static std::function<void(refl::Archive&)>& dynamicTextHook();

  // colors
  Color4f charNameColors[3];
  Color4f hasKeyColor;
  std::vector<std::pair<int, Color>> mobColors;
  std::vector<std::pair<int, int>> mobLevelBg;
  Color4f gradeColors[7];
  Color4f foreignItemColor{1, 1, 1, 1};
  Color4f shadowItemColor{1, 1, 1, 1};
  Color4f chatColors[2];
  float cnAlpha = 0.8f;
  int selectedFontSize = 120;
  Color4f selectionColor{0, 0, 0, 1};
  bool selectionColorAdd = true;
  Color4f setTargetColorMul{1, 1, 1, 1};
  Color4f setTargetColorEmission{0, 0, 0, 1};
  Color4f frozenColorMul;
  Color4f frozenColorEmission;
  float setTargetColorTime = 0.3f;
  Color4f disabledServerColor;
  Color4f castleMyColor;
  Color4f castleMyGuildColor;
  Color currencyColors[4];
  Color4f noMoneyColor{1, 1, 1, 1};
  Color questTrackColor[2];
  Color mailColors[2];
  Color4f globalMessageColor{1, 1, 1, 1};
  Color4f startupMessageColor{1, 1, 1, 1};

  // models
  std::uint32_t boy = 331;
  std::uint32_t girl = 331;
  std::uint32_t levelUpModel = 1095;
  std::uint32_t professionUp = 0;
  std::uint32_t agroModel = 4443;
  std::uint32_t selectModel = 4443;
  std::uint32_t wayPointModel = 4443;
  std::uint32_t moneyModel = 4611;
  std::uint32_t moneyTrajectory = 0;
  std::uint32_t npcHasActiveQuestId = 0;
  std::uint32_t npcHasInProgressQuestId = 0;
  std::uint32_t npcHasCompletedQuestId = 0;
  std::uint32_t npcAlmostAvailableQuest = 0;
  std::uint32_t npcShop = 0;

  // appearance
  std::vector<ColoringPars> hairColors;
  std::vector<ColoringPars> skinColors;
  ModelList hairModels[2];
  ModelList faceModels[2];

  // portraits
  std::vector<std::pair<int, Portrait>> portraits;  // sorted by model id
  Portrait defaultPortrait;
  Portrait createCharPortrait;
  Portrait equipPortrait;
  Portrait buttonPortraits[2];
  float portraitRotateSpeed = 0.1f;
  float portraitRotateByButtonSpeed = 0.1f;
  float portraitDimming = 0.3f;
  int myPortraitId = 0;      // not stored
  int targetPortraitId = 0;  // not stored

  // radar
  float radarRadiusMin = 4.0f;
  float radarRadiusMax = 200.0f;
  float radarRadiusFactor = 1.5f;
  float miniMapRadiusMin = 0.45f;
  float miniMapRadiusMax = 0.475f;
  float mapHintRadius = 0.01f;
  Icon playerIcon, charIcon, npcIcon, mobIcon, teleInIcon, questIcon, keyIcon, portalIcon;

  // params
  float gammaMin = 0.6f;
  float gammaMax = 1.8f;
  float silhouetteDistance = 10.0f;
  float agroSignsDistance = 7.0f;
  float nameHeight = 0.0f;
  int threatLow = 80;
  int threatMax = 120;
  float hintDelay = 1.0f;
  float hintTime = 1.0f;
  Tvec<int, 2> windowSizeForScale{1240, 870};
  std::vector<Tvec<short, 2>> hintSizes;
  ImageSelector buffBorders[4];
  float redGlowLowHpRatio = 0.15f;
  int redGlowPeriod = 800;
  FormPosList formsPos;

  // movement
  bool attackBySecondClick = false;
  bool wayPointClearAlways = false;
  int dtMoveXY = 250;
  float dtPrediction = 0.15f;
  float dtPredictionAttack = 0.1f;
  float closeFactor = 0.2f;
  float closeFactorRange = 0.9f;
  float urgentVelocityDelta = 0.1f;
  float rotationSpeed = 1.0f;
  float rotationAbilitySpeed = 5000.0f;
  float deltaAngleMin = 1.0f;
  float rotationByKeySpeed = 50.0f;
  float angularStiffness = 0.5f;
  float angularStiffnessBullet = 500.0f;
  float dtMax = 0.1f;
  float keepConnectionTime = 10.0f;
  float connectWaitTime = 5.0f;
  float connectPauseTime = 1.0f;
  TString<char> postBugUrl;
  float removeTime = 1.0f;
  float pawnRemoveTime = 5.0f;
  float clickTime = 1.0f;
  float useBagDelay = 1.0f;
  float rayCastOffset = 0.5f;
  float movingDistanceMin0 = 0.3f;
  float movingDistanceMin1 = 0.1f;
  float collPointDelta = 0.5f;
  float wayPointDelta = 3.0f;
  float lootDropTime = 0.8f;
  float birthBlendPoseTime = 3.0f;
  float breakActionTime = 0.5f;
  float movementDelay = 0.3f;
  float changeWeaponTime = 0.5f;
  float simplifyRadius = 50.0f;
  int simplifyCounter = 10;
  float pathfindDistanceMax = 10.0f;
  float collectDistance = 1.0f;
  float closedDeathDistance = 5.0f;
  float closedDeathHeight = 0.2f;
  float chestDropDelay = 0.5f;
  float chestFadeDelay = 1.0f;
  int pingRates[3] = {100, 200, 1000};
  int connectionDelay = 0;
  std::vector<Stat> stats;
  std::vector<Stat> sysStats;
  int statsNameSize = 20;

  // nested records
  CameraPrm cameraPrm;
  FormsPrm formsPrm;

  // character-kind texts
  TextMap charStringMaps[12];
  std::vector<std::pair<TString<char16_t>, StatTrait>> statTraits;  // sorted by name
  LocString spNames[4];

  PBridge::PhysicsPrm bridge;
};

Prm& prm();

// The display traits of a stat key in prm().statTraits. A key the list lacks is inserted
// as (key, empty name, false) at its place in the order, and that entry is returned; the
// reference lives until the list next changes.
const Prm::StatTrait& getStatTrait(const TString<char16_t>& key);
// The localized display name of the stat's trait, or the key itself when that is empty.
TString<char16_t> statDisplayName(const TString<char16_t>& key);

// The game constants that the content tables carry.
struct logic_config {
  float lootPickDistance = 0;
  float dialogDistance = 0;
  float siegeReadyPeriod = 0;
  float stealthViewMaxLevelDiff = 0;
  float stealthViewMinRadius = 0;
  float stealthViewMaxRadius = 0;
  std::uint32_t abilityDashId = 0;
  int abilityDashDisableOnDamageTime = 0;
  std::uint32_t shopNpc = 0;
  std::uint32_t mailCost = 0;
  int equipUpgradeLevelMax = 0;
  int activeQuestsMax = 0;
  int activeQuestsMaxPremium = 0;
  void serialize(refl::Archive& ar);
};

// The thirteen constant keys, in order, over a constant block.
void ReadGameConstants(refl::Archive& ar, logic_config& c);
// The process-wide game-constant block: zero until the logic storage copies the first
// "config" record into it. The interface and the entities read it from here.
logic_config& gameConstants();
