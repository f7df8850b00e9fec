/*
 * Cuts an animated PNG into frames and has libpng decode each as if it were a complete PNG. open
 * checks the header and gathers the chunks before the image data, nextFrame finds a frame's
 * control chunk and collects the spans of its data, and decodeFrame decodes the spans last
 * collected, so it needs a successful nextFrame before it. decodeStill collects the default image
 * instead. Both end in decodeSpans, which lists the pieces of a PNG stream for libpng to read. The
 * spans point into the caller's bytes, which must stay in place until close.
 */
#include "interface/skin/apng.h"

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstring>

#include "core/image/png_support.h"

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// Fills the CRC field of the rebuilt IDAT chunks; decodeGuarded tells libpng not to act on a
// mismatch.
constexpr std::uint8_t kNoCrc[4] = {0, 0, 0, 0};

// Packs the letters in file order, so the result compares directly with ReadBE32 of a chunk's
// type: "IDAT" is 0x49444154.
constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint8_t(t[3]);
}
constexpr std::uint32_t kIHDR = tag("IHDR"), kIDAT = tag("IDAT"), kIEND = tag("IEND"),
                        kAcTL = tag("acTL"), kFcTL = tag("fcTL"), kFdAT = tag("fdAT");

void putBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

struct Chunk {
  std::uint32_t type = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::size_t next = 0;  // offset of the following chunk
};

// End means that the position is exactly at the end of the bytes; a partial chunk there is
// Damaged.
enum class Walk { Ok, End, Damaged };

// One chunk at pos: its length must fit in the bytes and its CRC (over type and data)
// must match.
Walk readChunk(const std::uint8_t* data, std::size_t size, std::size_t pos, Chunk& out) {
  if (pos == size) return Walk::End;
  // 12 bytes are the length, type and CRC that even an empty chunk has. With 20 bytes left, the
  // data may be at most 8 long. Subtracting from what is left, rather than adding to pos, keeps a
  // huge length from overflowing.
  if (pos > size || size - pos < 12) return Walk::Damaged;
  const std::uint32_t length = ReadBE32(data + pos);
  if (length > size - pos - 12) return Walk::Damaged;
  const std::uint8_t* type = data + pos + 4;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, uInt(length) + 4);
  if (ReadBE32(type + 4 + length) != std::uint32_t(crc)) return Walk::Damaged;
  out.type = ReadBE32(type);
  out.data = type + 4;
  out.length = length;
  out.next = pos + 12 + length;
  return Walk::Ok;
}

struct Segment {
  const std::uint8_t* data;
  std::size_t length;
};

// What the read callback and the guarded decode touch: plain data only.
struct FrameJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const Segment* segments = nullptr;
  std::size_t segmentCount = 0;
  std::size_t segment = 0;
  std::size_t offset = 0;
  png_bytep* rows = nullptr;
  std::uint32_t width = 0, height = 0;
  servlib::png_guard_s guard;
};

// Serves libpng's reads from the list of segments as if they were one stream. A read may cross
// segments: with 3 bytes left in one and 10 wanted, 3 come from it and 7 from what follows.
void readSegments(png_structp png, png_bytep out, std::size_t n) {
  auto* job = static_cast<FrameJob*>(png_get_io_ptr(png));
  while (n > 0) {
    if (job->segment >= job->segmentCount) {
      job->guard.error = true;
      // Does not return: libpng jumps back to the setjmp in decodeGuarded.
      png_error(png, "frame data ended");
    }
    const Segment& s = job->segments[job->segment];
    const std::size_t take = std::min(n, s.length - job->offset);
    std::memcpy(out, s.data + job->offset, take);
    out += take;
    n -= take;
    job->offset += take;
    if (job->offset == s.length) {
      ++job->segment;
      job->offset = 0;
    }
  }
}

// Inside the setjmp guard: C calls and plain data only, so a longjmp out of libpng skips
// nothing that needs destroying.
bool decodeGuarded(FrameJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  // A libpng error in any call below comes back here and fails the decode; rows written before it
  // stay in the canvas.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, &job, &readSegments);
  // Every chunk of this stream was checked by the walk (the rewritten header has none).
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  // The row pointers were laid out for the job's size, so a header that says otherwise must not
  // get as far as writing.
  if (png_get_image_width(png, info) != job.width || png_get_image_height(png, info) != job.height ||
      png_get_bit_depth(png, info) != 8)
    return false;
  const int colour = png_get_color_type(png, info);
  // Pixels without alpha become opaque, so each one fills the 4 bytes that the canvas has for it.
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Must follow the transformations above, so that the colour type and row size checked next are
  // those of the output.
  png_read_update_info(png, info);
  // Grey gains alpha but stays grey: only RGBA remains.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA || png_get_rowbytes(png, info) != std::size_t(job.width) * 4)
    return false;
  png_read_image(png, job.rows);
  return !job.guard.error;
}

}  // namespace

bool ApngDecoder::open(const std::uint8_t* data, std::size_t size) {
  // data_ is set only at the very end, so after a failed open the decoder stays closed and
  // nextFrame returns Error.
  close();
  if (!data || size <= 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  Chunk c;
  if (readChunk(data, size, 8, c) != Walk::Ok || c.type != kIHDR || c.length != 13) return false;
  std::memcpy(ihdr_, c.data, 13);
  width = ReadBE32(ihdr_);
  height = ReadBE32(ihdr_ + 4);
  const std::uint8_t depth = ihdr_[8], colour = ihdr_[9];
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || depth != 8 ||
      (colour != PNG_COLOR_TYPE_RGB && colour != PNG_COLOR_TYPE_RGB_ALPHA))
    return false;
  std::size_t pos = c.next;
  animated = false;
  frameCount = playCount = 0;
  headerChunks_.clear();
  for (;;) {
    if (readChunk(data, size, pos, c) != Walk::Ok) return false;
    // Stops without stepping past the chunk: firstData_ must point at it for nextFrame and
    // decodeStill to read it again.
    if (c.type == kIDAT || c.type == kFcTL || c.type == kFdAT || c.type == kIEND) break;
    if (c.type == kAcTL) {
      if (c.length < 8) return false;
      frameCount = ReadBE32(c.data);
      playCount = ReadBE32(c.data + 4);
      // An animation control chunk without frames leaves a still image.
      animated = frameCount > 0;
    } else {
      // Kept whole, with length, type and CRC (the 12 extra bytes), and repeated in each frame's
      // stream, since such chunks can affect how pixels decode.
      headerChunks_.push_back({data + pos, c.length + 12});
    }
    pos = c.next;
  }
  data_ = data;
  size_ = size;
  pos_ = firstData_ = pos;
  nextSequence_ = 0;
  return true;
}

void ApngDecoder::close() {
  // The null pointer is what makes nextFrame and the decode calls refuse. Size and counts keep
  // their values.
  data_ = nullptr;
  size_ = pos_ = firstData_ = 0;
  frameData_.clear();
  nextSequence_ = 0;
}

ApngDecoder::Next ApngDecoder::nextFrame(ApngFrameHead& head) {
  if (!data_) return Next::Error;
  Chunk c;
  for (;;) {
    const Walk w = readChunk(data_, size_, pos_, c);
    if (w == Walk::End) return Next::End;
    if (w == Walk::Damaged) return Next::Error;
    if (c.type == kIEND) return Next::End;
    pos_ = c.next;
    // Applies only before a frame control chunk. When one comes ahead of the IDAT chunks, the loop
    // further down takes them as that frame's data.
    if (c.type == kIDAT) continue;  // the default image, not part of the animation
    if (c.type == kFdAT) return Next::Error;  // image data without its frame control
    if (c.type == kFcTL) break;
  }
  // Frame control and fdAT chunks share one running number: control 0, IDAT, control 1, fdAT 2,
  // fdAT 3, control 4. A gap or repeat is an error. 26 bytes reach just past the blend field, the
  // last one read.
  if (c.length < 26 || ReadBE32(c.data) != nextSequence_) return Next::Error;
  ++nextSequence_;
  head.width = ReadBE32(c.data + 4);
  head.height = ReadBE32(c.data + 8);
  head.x = ReadBE32(c.data + 12);
  head.y = ReadBE32(c.data + 16);
  head.delayNum = std::uint16_t((c.data[20] << 8) | c.data[21]);
  head.delayDen = std::uint16_t((c.data[22] << 8) | c.data[23]);
  head.dispose = c.data[24];
  head.blend = c.data[25];
  // A frame outside the canvas would be written outside the texture.
  if (head.width == 0 || head.height == 0 || std::uint64_t(head.x) + head.width > width ||
      std::uint64_t(head.y) + head.height > height)
    return Next::Error;
  frameData_.clear();
  for (;;) {
    const Walk w = readChunk(data_, size_, pos_, c);
    if (w == Walk::Damaged) return Next::Error;
    // pos_ stays on the chunk that ends the data, so the next call finds the following frame
    // control there.
    if (w == Walk::End || (c.type != kIDAT && c.type != kFdAT)) break;
    if (c.type == kFdAT) {
      if (c.length < 4 || ReadBE32(c.data) != nextSequence_) return Next::Error;
      ++nextSequence_;
      // The first 4 bytes are the sequence number; the rest is what an IDAT chunk would hold.
      frameData_.push_back({c.data + 4, c.length - 4});
    } else {
      frameData_.push_back({c.data, c.length});
    }
    pos_ = c.next;
  }
  return frameData_.empty() ? Next::Error : Next::Frame;
}

bool ApngDecoder::decodeFrame(const PixelSink& sink) {
  if (!data_ || frameData_.empty()) return false;
  // The frame size comes from the sink, so the caller must cut it to the width and height that
  // nextFrame reported.
  return decodeSpans(sink, std::uint32_t(sink.width), std::uint32_t(sink.height));
}

bool ApngDecoder::decodeStill(const PixelSink& sink) {
  if (!data_) return false;
  // Replaces the spans collected by nextFrame, but walks with its own position and leaves pos_
  // alone.
  frameData_.clear();
  Chunk c;
  std::size_t pos = firstData_;
  bool inData = false;
  for (;;) {
    // Damage after some data is not refused here: libpng gets what was collected.
    if (readChunk(data_, size_, pos, c) != Walk::Ok) break;
    if (c.type == kIDAT) {
      frameData_.push_back({c.data, c.length});
      inData = true;
    } else if (inData || c.type == kIEND) {
      break;
    }
    pos = c.next;
  }
  if (frameData_.empty()) return false;
  return decodeSpans(sink, width, height);
}

bool ApngDecoder::decodeSpans(const PixelSink& sink, std::uint32_t w, std::uint32_t h) {
  if (!sink.bits || std::uint32_t(sink.width) != w || std::uint32_t(sink.height) != h) return false;
  // 4 bytes of length, 4 of type, 13 of data and 4 of CRC. Only width and height change to the
  // frame's; depth, colour type and the rest stay the file's.
  std::uint8_t header[25];
  putBE32(header, 13);
  std::memcpy(header + 4, "IHDR", 4);
  std::memcpy(header + 8, ihdr_, 13);
  putBE32(header + 8, w);
  putBE32(header + 12, h);
  putBE32(header + 21, 0);
  // Sized once, before segments point into it; growing it later would leave those pointers
  // dangling.
  std::vector<std::array<std::uint8_t, 8>> dataHeads(frameData_.size());
  std::vector<Segment> segments;
  // Signature, header and end make 3, and a span takes up to 3 more: 2 header chunks and 4 spans
  // give 3 + 2 + 12 = 17.
  segments.reserve(3 + headerChunks_.size() + 3 * frameData_.size());
  segments.push_back({kSignature, 8});
  segments.push_back({header, sizeof header});
  for (const Span& s : headerChunks_) segments.push_back({s.data, s.length});
  for (std::size_t i = 0; i < frameData_.size(); ++i) {
    putBE32(dataHeads[i].data(), frameData_[i].length);
    std::memcpy(dataHeads[i].data() + 4, "IDAT", 4);
    segments.push_back({dataHeads[i].data(), 8});
    if (frameData_[i].length) segments.push_back({frameData_[i].data, frameData_[i].length});
    segments.push_back({kNoCrc, 4});
  }
  segments.push_back({kIend, sizeof kIend});
  std::vector<png_bytep> rows(h);
  // Steps by the sink's pitch, so libpng writes straight into a part of a larger canvas.
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = sink.bits + std::size_t(y) * std::size_t(sink.pitch);

  FrameJob job;
  job.segments = segments.data();
  job.segmentCount = segments.size();
  job.rows = rows.data();
  job.width = w;
  job.height = h;
  job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job.guard, &servlib::png_error_flag,
                                     &servlib::png_warning_flag, nullptr, &servlib::png_alloc_hook,
                                     &servlib::png_free_hook);
  if (!job.png) return false;
  job.info = png_create_info_struct(job.png);
  const bool ok = job.info && decodeGuarded(job);
  // Reached after success and failure alike; the info is passed only if it was created.
  png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
  return ok;
}
