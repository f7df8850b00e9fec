// Textures from files, shared by file name. A requester names a texture logically and
// describes its format; the name and the descriptor make the file name, and every
// request of one file name gets a counted reference to the one SharedTexture of that
// file, loaded once in the background. The loaded bytes become a managed device texture
// (DDS data level by level, other images decoded), reduced by the texture-quality
// setting when the texture is mipmapped. Main thread only.
#pragma once
#include <cstdint>

#include "core/archive/loader.h"
#include "core/strings/tstring.h"

struct TextureFormatDesc {
  int32_t formatIndex = 0;  // into kTextureFileSuffixes
  TString<char> qualifier;  // optional path; its base name becomes part of the file name
  bool mipmapped = true;
  bool flag2 = true;  // carried for the requester; naming and loading do not read it
  bool flag3 = false;
};

inline constexpr int32_t kTextureFormats = 7;
// "_gray.png" (L8), "_rgb.png", "_rgba.png", "_dxt1.dds", "_dxt5.dds", "_uv.dds" (V8U8),
// "_la.dds" (A8L8).
extern const char* const kTextureFileSuffixes[kTextureFormats];

// The file name of a logical name: cut at its last '.', then "__" and the qualifier's
// base name when there is a qualifier, then the format's suffix. A name ending in '!'
// (before the cut) means a DXT1 file and one ending in '@' a DXT5 file: the caller's
// descriptor is overwritten with {3 or 4, no qualifier, true, true, false}. A format
// index outside the table adds no suffix.
TString<char> BuildTextureFileName(const char* logicalName, TextureFormatDesc& descriptor);

// The process-wide map from file names to weak handles of their textures.
SharedResource<SharedTexture>::Cache& GetSharedTextureCache();

// The texture of the file that the name and descriptor make, with one reference added
// for the caller: the live one when there is one, else a new one whose file starts
// loading (without a device texture until it is loaded: drawn as not ready).
SharedTexture* GetSharedTextureByFormat(const char* logicalName, TextureFormatDesc descriptor);

// The texture a file becomes. A file shorter than 5 bytes, damaged DDS data, an image
// that does not decode or a texture the device refuses leave it without a device texture.
class FileSharedTexture : public SharedTexture {
 public:
  // Makes the texture; a file that makes none is named once (the damaged-input warning).
  void onLoaded(const uint8_t* data, uint32_t size) override;
  // A texture file that is not there is named once, too.
  void onNotFound() override;

 private:
  void loadDds(const uint8_t* data, uint32_t size);
  void loadImage(const uint8_t* data, uint32_t size);
  void releaseTextures();
};

// The number of halvings applied to large mipmapped textures (the "textureQuality"
// setting, 0 to 2); 0 at start.
extern int32_t g_textureQuality;

// Halvings for a source of this size: 0 at quality 0 or under 65536 pixels, else the
// quality.
int32_t TextureQualitySkip(uint32_t width, uint32_t height);

// Sets the quality. When it changes: waits for the loader's queue, reloads every live
// mipmapped texture that holds a (non-cube) texture under the same name, waits again so
// that all of them are rebuilt, and empties the terrain's tile-texture cache through
// its hook. True when the value changed.
bool SetTextureQuality(int32_t quality);
