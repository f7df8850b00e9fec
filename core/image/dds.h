// DDS decoders: DXT1 and 32-bit uncompressed with channel masks. Both write the top
// image of a DDS file image (magic, 124-byte header, data at offset 128) as 32-bit
// blue, green, red, alpha pixels.
#pragma once
#include <cstddef>
#include <cstdint>

namespace servlib {

struct dds_decompressor_s {
  virtual ~dds_decompressor_s() = default;
  // Picks the decoder for the header, or null for a format that is not handled
  // (DXT2..DXT5, other FourCCs, uncompressed depths other than 32 bits) or for data
  // too short to hold the top image. `data` must hold at least 128 bytes.
  static dds_decompressor_s* create(const uint8_t* data, size_t size);
  virtual bool decode(uint8_t* dst, int dst_stride) = 0;

  const uint8_t* file = nullptr;  // the whole DDS file image
  int width = 0;
  int height = 0;
};

struct dds_decompressor_dxt1_s final : dds_decompressor_s {
  bool decode(uint8_t* dst, int dst_stride) override;
};

struct dds_decompressor_uncompressed_32_s final : dds_decompressor_s {
  bool decode(uint8_t* dst, int dst_stride) override;
};

}  // namespace servlib
