/*
 * Owns the process-wide parameter record and game-constant block, and describes how each is laid
 * out in an archive. Prm::load reads the whole file into a string, opens a text archive over it
 * and runs Prm::serialize, which walks the blocks in a fixed order, lets two installable hooks add
 * theirs, and finally sorts the keyed lists. portraitFor and getStatTrait binary-search those
 * lists and insert a missing key in place, so they depend on that order and can invalidate
 * references handed out earlier. A hook has to be installed before load runs for its block to be
 * read. Access to the shared records takes no lock here.
 */
#include "app/config/prm.h"

#include <algorithm>

#include <string>

#include "app/config/param_file.h"
#include "app/config/vector_adaptor.h"
#include "refl/MathSerialize.h"
#include "refl/Serializer.h"
#include "refl/StringAdapters.h"
#include "refl/DamagedInput.h"
#include "refl/TextIArchive.h"

// Built on the first call, so code running during static initialisation can use it without
// depending on the order in which source files are initialised.
Prm& prm() {
  static Prm record;
  return record;
}

namespace {

// Orders a list of pairs by key alone, so the mapped type needs no comparison of its own.
// std::sort is not stable: entries with equal keys may end up in either order.
template <class List>
void sortByKey(List& list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Stat keys in unsigned UTF-16 unit order up to the first zero unit, a prefix first.
template <class List>
void sortByName(List& list) {
  // The comparison must stay the same one getStatTrait searches with; sorting by another order
  // would make its binary search miss keys that are present.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return wstringCompare(a.first, b.first); });
}

// A hook's serializer as a structure value.
struct HookBlock {
  // Points at the installed function and does not own it; the block lives only for the one archive
  // call in Prm::serialize. Calling an empty std::function throws, so the hook is tested before a
  // HookBlock is made.
  std::function<void(refl::Archive&)>* hook;
  void serialize(refl::Archive& ar) { (*hook)(ar); }
};

}  // namespace

// The URL is the one default set here; the other fields start from their initialisers in the
// class. The file can replace it through the movement block.
Prm::Prm() : postBugUrl("http://bugs.orvessa.internal/bugs/feedback.php") {}

// Assigns a freshly built record, which also empties the lists and zeroes the two remembered
// portrait ids. The hooks survive, because they are function statics and not members.
void Prm::set_defaults() { *this = Prm(); }

// Returns a reference to the stored function, so an owner installs its serializer by assigning to
// the result, and an empty function means the block is left out. The static is created on first
// use, which lets an owner install it at any point of start-up.
std::function<void(refl::Archive&)>& Prm::hintsPrmHook() {
  static std::function<void(refl::Archive&)> hook;
  return hook;
}

std::function<void(refl::Archive&)>& Prm::dynamicTextHook() {
  static std::function<void(refl::Archive&)> hook;
  return hook;
}

// The same calls serve reading and writing; the archive decides the direction. In this function
// each openBlock is closed before the next one opens, so a new field belongs between the pair of
// its block. The sorting at the end runs in both directions, so writing can reorder the record in
// memory, but only after the old order has gone out.
void Prm::serialize(refl::Archive& ar) {
  ar.openBlock("colors", "Colors");
  ar(charNameColors, "charNameColors", "Цвета имен игроков (нейтрал, пати, враг)");
  ar(hasKeyColor, "hasKeyColor", "hasKeyColor");
  ar(mobColors, "mobColors", "Цвета имен мобов");
  ar(mobLevelBg, "mobLevelBg", "mobLevelBg");
  ar(gradeColors, "gradeColors", "gradeColors");
  ar(foreignItemColor, "foreignItemColor", "foreignItemColor");
  ar(shadowItemColor, "shadowItemColor", "shadowItemColor");
  ar(chatColors, "chatColors", "Цвета чата");
  ar(cnAlpha, "cnAlpha", "Альфа имень в чате");
  ar(selectedFontSize, "selectedFontSize", "selectedFontSize");
  ar(selectionColor, "selectionColor", "Selection color");
  ar(selectionColorAdd, "selectionColorAdd", "Selection color add");
  ar(setTargetColorMul, "setTargetColorMul", "Attack color mul");
  ar(setTargetColorEmission, "setTargetColorEmission", "Attack color emission");
  ar(frozenColorMul, "frozenColorMul", "Frozen color mul");
  ar(frozenColorEmission, "frozenColorEmission", "Frozen color emission");
  ar(setTargetColorTime, "setTargetColorTime", "Attack color time");
  ar(disabledServerColor, "disabledServerColor", "disabledServerColor");
  ar(castleMyColor, "castleMyColor", "castleMyColor");
  ar(castleMyGuildColor, "castleMyGuildColor", "castleMyGuildColor");
  ar(currencyColors, "currencyColors", "currencyColors");
  ar(noMoneyColor, "noMoneyColor", "noMoneyColor");
  ar(questTrackColor, "questTrackColor", "questTrackColor");
  ar(mailColors, "mailColors", "mailColors");
  ar(globalMessageColor, "globalMessageColor", "globalMessageColor");
  ar(startupMessageColor, "startupMessageColor", "startupMessageColor");
  ar.closeBlock();

  ar.openBlock("models", "Models");
  ar(boy, "boy", "boy");
  ar(girl, "girl", "girl");
  ar(levelUpModel, "levelUpModel", "levelUpModel");
  ar(professionUp, "professionUp", "professionUp");
  ar(agroModel, "agroModel", "agroModel");
  ar(selectModel, "selectModel", "selectModel");
  ar(wayPointModel, "wayPointModel", "wayPointModel");
  ar(moneyModel, "moneyModel", "moneyModel");
  ar(moneyTrajectory, "moneyTrajectory", "moneyTrajectory");
  ar(npcHasActiveQuestId, "npcHasActiveQuestId", "npcHasActiveQuestId");
  ar(npcHasInProgressQuestId, "npcHasInProgressQuestId", "npcHasInProgressQuestId");
  ar(npcHasCompletedQuestId, "npcHasCompletedQuestId", "npcHasCompletedQuestId");
  ar(npcAlmostAvailableQuest, "npcAlmostAvailableQuest", "npcAlmostAvailableQuest");
  ar(npcShop, "npcShop", "npcShop");
  ar.closeBlock();

  ar.openBlock("appearance", "Appearance");
  ar(hairColors, "hairColors", "Цвета волос");
  ar(skinColors, "skinColors", "Цвета кожи");
  ar(hairModels, "hairModels", "Прически");
  ar(faceModels, "faceModels", "Лица");
  ar.closeBlock();

  ar.openBlock("portrait", "Portraits");
  ar(portraits, "portraits", nullptr);
  ar(defaultPortrait, "defaultPortrait", "Параметры портрета по умолчанию");
  ar(createCharPortrait, "createCharPortrait", "createCharPortrait");
  ar(equipPortrait, "equipPortrait", "equipPortrait");
  ar(buttonPortraits, "buttonPortraits", "buttonPortraits");
  ar(portraitRotateSpeed, "portraitRotateSpeed", "portraitRotateSpeed");
  ar(portraitRotateByButtonSpeed, "portraitRotateByButtonSpeed", "portraitRotateByButtonSpeed");
  ar(portraitDimming, "portraitDimming", "portraitDimming");
  ar.closeBlock();

  ar.openBlock("radar", "Radar");
  ar(radarRadiusMin, "radarRadiusMin", "radarRadiusMin");
  ar(radarRadiusMax, "radarRadiusMax", "radarRadiusMax");
  ar(radarRadiusFactor, "radarRadiusFactor", "radarRadiusFactor");
  ar(miniMapRadiusMin, "miniMapRadiusMin", "miniMapRadiusMin");
  ar(miniMapRadiusMax, "miniMapRadiusMax", "miniMapRadiusMax");
  ar(mapHintRadius, "mapHintRadius", "mapHintRadius");
  ar(playerIcon, "playerIcon", "playerIcon");
  ar(charIcon, "charIcon", "charIcon");
  ar(npcIcon, "npcIcon", "npcIcon");
  ar(mobIcon, "mobIcon", "mobIcon");
  ar(teleInIcon, "teleInIcon", "teleInIcon");
  ar(questIcon, "questIcon", "questIcon");
  ar(keyIcon, "keyIcon", "keyIcon");
  ar(portalIcon, "portalIcon", "portalIcon");
  ar.closeBlock();

  ar.openBlock("params", "Params");
  ar(gammaMin, "gammaMin", "gammaMin");
  ar(gammaMax, "gammaMax", "gammaMax");
  ar(silhouetteDistance, "silhouetteDistance", "Расстояние, когда выводятся силуэты");
  ar(agroSignsDistance, "agroSignsDistance", "agroSignsDistance");
  ar(nameHeight, "nameHeight", "nameHeight");
  ar(threatLow, "threatLow", "threatLow");
  ar(threatMax, "threatMax", "threatMax");
  ar(hintDelay, "hintDelay", "hintDelay");
  ar(hintTime, "hintTime", "hintTime");
  // Integer and short pairs go through named helper functions instead of the plain archive call
  // used for most fields.
  SerializeIntPair(ar, windowSizeForScale, "windowSizeForScale", "windowSizeForScale");
  // The temporary adaptor gives the archive a view of hintSizes, with the element serializer fixed
  // as a template argument, so each pair is handled by SerializeShortPair.
  VectorAdaptor<Tvec<short, 2>, &SerializeShortPair>(hintSizes).transfer(ar, "hintSizes", "Hint sizes");
  ar(buffBorders, "buffBorders", "Buff borders");
  ar(redGlowLowHpRatio, "redGlowLowHpRatio", "redGlowLowHpRatio");
  ar(redGlowPeriod, "redGlowPeriod", "redGlowPeriod");
  SerializeFormsPos(ar, formsPos, "formsPos", "formsPos");
  ar.closeBlock();

  ar.openBlock("movement", "Movement");
  ar(attackBySecondClick, "attackBySecondClick", "attackBySecondClick");
  ar(wayPointClearAlways, "wayPointClearAlways", "wayPointClearAlways");
  ar(dtMoveXY, "dtMoveXY", "dtMoveXY");
  ar(dtPrediction, "dtPrediction", "dtPrediction");
  ar(dtPredictionAttack, "dtPredictionAttack", "dtPredictionAttack");
  ar(closeFactor, "closeFactor", "closeFactor");
  ar(closeFactorRange, "closeFactorRange", "closeFactorRange");
  ar(urgentVelocityDelta, "urgentVelocityDelta", "urgentVelocityDelta");
  ar(rotationSpeed, "rotationSpeed", "rotationSpeed");
  ar(rotationAbilitySpeed, "rotationAbilitySpeed", "rotationAbilitySpeed");
  ar(deltaAngleMin, "deltaAngleMin", "deltaAngleMin");
  ar(rotationByKeySpeed, "rotationByKeySpeed", "rotationByKeySpeed");
  ar(angularStiffness, "angularStiffness", "angularStiffness");
  ar(angularStiffnessBullet, "angularStiffnessBullet", "angularStiffnessBullet");
  ar(dtMax, "dtMax", "dtMax");
  ar(keepConnectionTime, "keepConnectionTime", "keepConnectionTime");
  ar(connectWaitTime, "connectWaitTime", "connectWaitTime");
  ar(connectPauseTime, "connectPauseTime", "connectPauseTime");
  ar(postBugUrl, "postBugUrl", "postBugUrl");
  ar(removeTime, "removeTime", "removeTime");
  ar(pawnRemoveTime, "pawnRemoveTime", "pawnRemoveTime");
  ar(clickTime, "clickTime", "clickTime");
  ar(useBagDelay, "useBagDelay", "useBagDelay");
  ar(rayCastOffset, "rayCastOffset", "rayCastOffset");
  ar(movingDistanceMin0, "movingDistanceMin0", "movingDistanceMin0");
  ar(movingDistanceMin1, "movingDistanceMin1", "movingDistanceMin1");
  ar(collPointDelta, "collPointDelta", "collPointDelta");
  ar(wayPointDelta, "wayPointDelta", "wayPointDelta");
  ar(lootDropTime, "lootDropTime", "lootDropTime");
  ar(birthBlendPoseTime, "birthBlendPoseTime", "birthBlendPoseTime");
  ar(breakActionTime, "breakActionTime", "breakActionTime");
  ar(movementDelay, "movementDelay", "movementDelay");
  ar(changeWeaponTime, "changeWeaponTime", "changeWeaponTime");
  ar(simplifyRadius, "simplifyRadius", "simplifyRadius");
  ar(simplifyCounter, "simplifyCounter", "simplifyCounter");
  ar(pathfindDistanceMax, "pathfindDistanceMax", "pathfindDistanceMax");
  ar(collectDistance, "collectDistance", "collectDistance");
  ar(closedDeathDistance, "closedDeathDistance", "closedDeathDistance");
  ar(closedDeathHeight, "closedDeathHeight", "closedDeathHeight");
  ar(chestDropDelay, "chestDropDelay", "chestDropDelay");
  ar(chestFadeDelay, "chestFadeDelay", "chestFadeDelay");
  ar(pingRates, "pingRates", "pingRates");
  ar(connectionDelay, "connectionDelay", "connectionDelay");
  ar(stats, "stats", "stats");
  ar(sysStats, "sysStats", "sysStats");
  ar(statsNameSize, "statsNameSize", "statsNameSize");
  ar.closeBlock();

  ar(cameraPrm, "cameraPrm", "Camera");
  ar(formsPrm, "formsPrm", "Forms");
  // Without an installed owner the block is skipped altogether, and the blocks after it are still
  // processed.
  if (hintsPrmHook()) {
    HookBlock block{&hintsPrmHook()};
    ar(block, "hintsPrm", "Хинты");
  }

  ar.openBlock("charStringMaps", "Хинты по типам персонажа");
  ar(charStringMaps, "charStringMaps", nullptr);
  ar(statTraits, "statTraits", "Статы (перевод)");
  ar(spNames, "spNames", "spNames");
  ar.closeBlock();

  if (dynamicTextHook()) {
    HookBlock block{&dynamicTextHook()};
    ar(block, "dynamicText", "Text patterns");
  }
  ar(bridge, "bridge", "Bridge");
  ar.openBlock("debug", "Debug");
  ar.closeBlock();

  // The file may list entries in any order. Sorting has to wait until the lists are filled, and
  // portraitFor relies on it for portraits.
  sortByKey(mobColors);
  sortByKey(mobLevelBg);
  sortByKey(portraits);
  for (TextMap& m : charStringMaps) m.sort();
  // An editor shows the stat list as the file holds it.
  if (!ar.isEdit()) sortByName(statTraits);
}

// The result tells whether the archive opened, not whether each value was good: damage inside the
// file is left to the damage scope and still gives true. The record is not reset first, so when
// the file cannot be read or opened it keeps the values it already had.
bool Prm::load(const char* fileName) {
  bool read = false;
  std::string text;
  if (ReadParameterFile(fileName, text)) {
    // Declared before the archive so that it covers both opening and reading, and is destroyed
    // only after the archive is gone.
    refl::DamagedFileScope damage(fileName, refl::DamagedFileScope::Naming::EachRead,
                                  "the game goes on with the defaults for what could not be read");
    refl::TextIArchive ar;
    // The archive gets a pointer into text, which is declared in the outer scope and therefore
    // outlives it.
    if (ar.open(text.size(), text.c_str(), false)) {
      serialize(ar);
      read = true;
    }
  }
  // Settings may not exist yet, in which case the copy is skipped. Whoever creates them later has
  // to call copyChatColors to get these colours.
  if (Config* config = Config::globalPtr()) copyChatColors(config->chat);
  return read;
}

// Converts from four floats to the packed form the chat settings hold. Later changes to chatColors
// do not reach the chat until this runs again.
void Prm::copyChatColors(ChatConfig& chat) const {
  chat.messageColors[0] = chatColors[0].argb();
  chat.messageColors[1] = chatColors[1].argb();
}

// The returned reference points into the vector, so a later call that inserts another model can
// leave it dangling; use it at once or copy the portrait.
Prm::Portrait& Prm::portraitFor(int modelId, bool target) {
  (target ? targetPortraitId : myPortraitId) = modelId;
  // Finds the first entry whose id is not below modelId. With ids 10 and 30 stored, a request for
  // 20 stops at 30, the ids differ, and the new entry goes in before it, giving 10, 20, 30. Past
  // the end, the entry is appended. Either way the list stays sorted without another sort.
  auto it = std::lower_bound(portraits.begin(), portraits.end(), modelId,
                             [](const std::pair<int, Portrait>& e, int id) { return e.first < id; });
  if (it == portraits.end() || it->first != modelId) it = portraits.insert(it, {modelId, defaultPortrait});
  return it->second;
}

void Prm::releaseIcons() {
  // The list holds addresses, so the members themselves are released and not copies. A new icon
  // field must be added here by hand.
  for (Icon* icon : {&playerIcon, &charIcon, &npcIcon, &mobIcon, &teleInIcon, &questIcon, &keyIcon,
                     &portalIcon})
    icon->release();
}

// Forwards to the free function, so that a block serialized as a structure and one read directly
// share a single list of keys.
void logic_config::serialize(refl::Archive& ar) { ReadGameConstants(ar, *this); }

// Despite the name, an output archive makes the same calls write the constants. Each key is
// spelled in capitals and differs from the field name; the label carries both.
void ReadGameConstants(refl::Archive& ar, logic_config& c) {
  ar(c.lootPickDistance, "LOOT_PICK_DISTANCE", "lootPickDistance LOOT_PICK_DISTANCE");
  ar(c.dialogDistance, "DIALOG_DISTANCE", "dialogDistance DIALOG_DISTANCE");
  ar(c.siegeReadyPeriod, "CASTLE_SIEGE_READY_PERIOD", "siegeReadyPeriod CASTLE_SIEGE_READY_PERIOD");
  ar(c.stealthViewMaxLevelDiff, "STEALTH_VIEW_MAX_LEVEL_DIFF",
     "stealthViewMaxLevelDiff STEALTH_VIEW_MAX_LEVEL_DIFF");
  ar(c.stealthViewMinRadius, "STEALTH_VIEW_MIN_RADIUS", "stealthViewMinRadius STEALTH_VIEW_MIN_RADIUS");
  ar(c.stealthViewMaxRadius, "STEALTH_VIEW_MAX_RADIUS", "stealthViewMaxRadius STEALTH_VIEW_MAX_RADIUS");
  ar(c.abilityDashId, "ABILITY_DASH_ID", "abilityDashId ABILITY_DASH_ID");
  ar(c.abilityDashDisableOnDamageTime, "ABILITY_DASH_DISABLE_ON_DAMAGE_TIME",
     "abilityDashDisableOnDamageTime ABILITY_DASH_DISABLE_ON_DAMAGE_TIME");
  ar(c.shopNpc, "DEFAULT_SHOP_NPC_ID", "shopNpc DEFAULT_SHOP_NPC_ID");
  ar(c.mailCost, "COST_MAIL_SEND", "mailCost COST_MAIL_SEND");
  ar(c.equipUpgradeLevelMax, "MAX_EQUIP_UPGRADE_LEVEL", "equipUpgradeLevelMax MAX_EQUIP_UPGRADE_LEVEL");
  ar(c.activeQuestsMax, "MAX_ACTIVE_QUESTS", "activeQuestsMax MAX_ACTIVE_QUESTS");
  ar(c.activeQuestsMaxPremium, "MAX_ACTIVE_QUESTS_PREMIUM",
     "activeQuestsMaxPremium MAX_ACTIVE_QUESTS_PREMIUM");
}

logic_config& gameConstants() {
  static logic_config block;
  return block;
}

// A lookup that can grow the list: asking for an unknown stat stores an empty trait for it. The
// binary search needs the order made by sortByName, which Prm::serialize leaves out for an editing
// archive.
const Prm::StatTrait& getStatTrait(const TString<char16_t>& key) {
  auto& list = prm().statTraits;
  auto at = std::lower_bound(list.begin(), list.end(), key,
                             [](const auto& e, const TString<char16_t>& k) { return wstringCompare(e.first, k); });
  // lower_bound already ensures that the found key is not less than the wanted one, so if the
  // wanted one is less than it, the two differ. With "agi" and "str" stored, "int" stops at "str",
  // compares less, and is inserted between them.
  if (at == list.end() || wstringCompare(key, at->first)) at = list.insert(at, {key, Prm::StatTrait{}});
  return at->second;
}

// A stat without a trait gets an empty name from getStatTrait, LocalizeText hands the empty text
// back, and the key itself is shown. A name without a translation is shown as it stands, not
// replaced by the key.
TString<char16_t> statDisplayName(const TString<char16_t>& key) {
  TString<char16_t> s = LocalizeText(getStatTrait(key).name);
  return s.empty() ? key : s;
}
