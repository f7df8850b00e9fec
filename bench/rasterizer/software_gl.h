// A software OpenGL renderer beside the reference device's rasteriser, for comparison in
// the same run: Mesa's llvmpipe through a headless EGL context, drawing into an offscreen
// 32-bit target with fixed-function texturing (the texture modulated by the vertex
// colour) and the same blend. Built only where the EGL and GL development files are
// installed (ORV_SOFTWARE_GL); start() gives nothing where llvmpipe does not start.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench_gl {

// A pre-transformed vertex in the device's terms: pixel centres at whole coordinates,
// the colour as ARGB.
struct Vertex {
  float x, y;
  uint32_t argb;
  float u, v;
};

class SoftwareGl {
 public:
  // A context drawing into width x height pixels, with one texture of 32-bit ARGB
  // texels (wrapping). Its rasteriser draws on the calling thread alone.
  static std::unique_ptr<SoftwareGl> start(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels,
                                           uint32_t textureSize);
  virtual ~SoftwareGl() = default;

  virtual std::string renderer() const = 0;
  virtual void filter(bool linear) = 0;
  // Triangles, three vertices each, in one draw, alpha-blended over the target; returns
  // when they are drawn.
  virtual void drawTriangles(const std::vector<Vertex>& vertices) = 0;
  // A fragment shader (GLSL 1.20, the vertex stage left fixed-function) in place of the
  // fixed-function texturing, reading the texture through the sampler uniforms tex0 and
  // tex1, blending off; false where it does not build.
  virtual bool useProgram(const char* fragmentSource) = 0;
  // The target's pixel as ARGB, rows from the top.
  virtual uint32_t pixel(uint32_t x, uint32_t y) = 0;
};

}  // namespace bench_gl
