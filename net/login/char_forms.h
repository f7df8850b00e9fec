// The character windows: the selection of the account's characters and the creation of
// a new one, both showing a turnable model of a character.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/prm_records.h"
#include "interface/forms/form_handle.h"
#include "interface/skin/picture_box.h"
#include "net/session/character_list.h"
#include "net/session/ports.h"

class CheckButton;
class PacketReader;

// A window with a character model drawn by a portrait in its "portrait" control.
class CharForm : public FormHandle {
 public:
  explicit CharForm(std::string_view name);
  ~CharForm() override;

  // The camera follows "createCharPortrait"; "turnLeft" and "turnRight" turn the model
  // while held.
  bool windowQuant() override;
  // Shows the window's model: the selected character, or the preview of the new one.
  virtual void showModel() = 0;

  std::unique_ptr<PreviewCharacter> model;
  CharPortraitControl* portrait = nullptr;  // owned by the "portrait" control
  PrmPortrait camera;
  float turn = 0;  // radians
};

// The nine camera values in the portrait's order: x, y, z, psi, theta, distance, px, py,
// FOV.
void PortraitCamera(const PrmPortrait& camera, float (&out)[9]);

// Puts a character record on a model: appearance, sex, the worn items (head gear left
// off while the settings hide it).
void ApplyCharacterRecord(const CharacterRecord& record, PreviewCharacter& model);

class SelectCharForm : public CharForm {
 public:
  static constexpr std::int32_t kShownSlots = 5;
  static constexpr std::int32_t kFreeSlots = 2;

  // Hidden; the session is connecting from now on.
  SelectCharForm();

  // SA_PLACE_INFO, SA_AUTH_OK, SA_CREATE_CHAR and SA_DELETE_CHAR.
  bool readPacket(PacketReader& reader) override;
  bool windowQuant() override;
  void showModel() override { showSelected(); }

  void refresh();
  void selectSlot(std::int32_t slot);
  void showSelected();
  void updatePremiumPanel();
  // Whether the selected slot holds a character.
  bool characterSelected() const;

  std::vector<CharacterRecord> records;
  std::vector<std::unique_ptr<PreviewCharacter>> models;
  bool premium = false;
  std::int32_t availableSlots = 0;
  // The character list arrived: before it a refresh would clamp the saved slot to an
  // empty list.
  bool listReceived = false;
  // The premium notice of a hidden window was shown.
  bool premiumNoticeShown = false;

 private:
  // The slot of a row's button that was clicked this frame; -1 when none.
  std::int32_t clickedSlot();
};

// One of the four appearance choosers of the creation window: hair or skin colour from a
// palette, or a hair style or face model from the lists of a sex.
struct AppearanceChooser {
  enum Kind { hairColor, skinColor, face, hairStyle };
  Kind kind = hairColor;
  std::uint8_t sex = 0;
  SafePtr<Control> group;
  std::int32_t first = 0;
  std::int32_t selected = 0;
  std::vector<std::unique_ptr<PreviewCharacter>> previews;  // model choosers: four

  std::int32_t options() const;
  // Shows options first .. first + 3 (the last one repeated when fewer) and checks the
  // slot button of the selected one.
  void setFirst(std::int32_t f);
  // The checked slot button selects its option; true when the selection changed.
  bool poll();
  // The option shown in slot k (0..3), -1 without options.
  std::int32_t shownOption(std::int32_t k) const;
};

class CreateCharForm : public CharForm {
 public:
  static constexpr std::int32_t kCheckSpacingMs = 2000;
  static constexpr std::uint8_t kCheckPending = 255;

  explicit CreateCharForm(std::uint32_t slot);

  // SA_CHECK_NAME and SA_CREATE_CHAR_FAIL.
  bool readPacket(PacketReader& reader) override;
  bool windowQuant() override;
  void showModel() override { showPreview(); }
  void showPreview();

  std::uint32_t slot = 0;
  std::uint8_t sex = 0;
  std::uint16_t classId = 0;
  std::uint8_t nameState = 0;
  std::u16string lastCheckedName;
  std::int32_t nextCheckTime = -1;
  bool showClothes = true;
  bool previewInitialised = false;
  std::uint32_t appearance[4] = {};  // hair colour, skin colour, face, hair style
  AppearanceChooser hairColor, skinColor, hairStyle, face;

 private:
  void buildChoosers(bool colours);
  void setPanel(const char* name, bool visible);
};

// A picture drawn with a colour transform (3 rows of 4, applied to (r, g, b, 1)): the
// colour swatches of the creation window.
class ColoredPicture : public PictureBox {
 public:
  // Takes the picture's name, size, position, texture and place among its parent's
  // children; the old picture leaves the parent.
  explicit ColoredPicture(PictureBox& old);
  // The texture as one quad over the picture's rectangle with its alpha and transform.
  void renderSelf(Tvec<short, 2> screenPos) override;
  float matrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

// The client's word test and pattern test of a name (on its UTF-8 form): true for an
// acceptable name.
bool isNameClean(std::u16string_view name);
bool isNameValid(std::u16string_view name);

// The saturation matrix of the palette entries: saturation 0 gives grey by the weights
// 0.3, 0.59 and 0.11, 1 leaves the colour as it is.
ColorMatrix4 SaturationMatrix(float s);
