/*
 * Opens an EGL display with no window system behind it, makes a desktop GL context current without
 * any surface, and draws into a framebuffer object backed by a renderbuffer. init() does nearly
 * all the set-up and leaves the framebuffer, texture, matrices, blending and client arrays bound.
 * drawTriangles(), filter() and pixel() rely on that state instead of setting it again, so they
 * belong on the thread that called start(), with its context still current. useProgram() replaces
 * the texturing stage for the draws after it, and nothing here switches back.
 */
#include "bench/rasterizer/software_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>

namespace bench_gl {
namespace {

class MesaGl final : public SoftwareGl {
 public:
  // Also runs on a half-built object when init() fails, hence the tests for what was reached. The
  // context is released from the thread first, because destroying a current context only defers
  // its deletion.
  ~MesaGl() override {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }

  bool init(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels, uint32_t size) {
    // The software rasteriser, drawing on the thread that flushes (no threads of its own).
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // These must be set before the display is initialised, since the driver reads them as it
    // starts. They apply to the whole process and overwrite existing values.
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!platformDisplay) return false;
    display_ = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor)) {
      // Marks the display as absent so that the destructor doesn't release or terminate one that
      // never initialised.
      display_ = EGL_NO_DISPLAY;
      return false;
    }
    // EGL creates OpenGL ES contexts by default; the fixed-function calls below need desktop GL,
    // so this has to precede eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return false;
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    renderer_ = name ? name : "";
    // The environment only asks for the driver. This confirms which one answered, and an empty
    // name fails here too.
    if (renderer_.find("llvmpipe") == std::string::npos) return false;

    auto genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(eglGetProcAddress("glGenFramebuffers"));
    auto bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(eglGetProcAddress("glBindFramebuffer"));
    auto genRenderbuffers = reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(eglGetProcAddress("glGenRenderbuffers"));
    auto bindRenderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(eglGetProcAddress("glBindRenderbuffer"));
    auto renderbufferStorage =
        reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(eglGetProcAddress("glRenderbufferStorage"));
    auto framebufferRenderbuffer =
        reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(eglGetProcAddress("glFramebufferRenderbuffer"));
    auto checkFramebuffer =
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(eglGetProcAddress("glCheckFramebufferStatus"));
    if (!genFramebuffers || !bindFramebuffer || !genRenderbuffers || !bindRenderbuffer || !renderbufferStorage ||
        !framebufferRenderbuffer || !checkFramebuffer) {
      return false;
    }
    GLuint framebuffer = 0, colour = 0;
    genFramebuffers(1, &framebuffer);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    genRenderbuffers(1, &colour);
    bindRenderbuffer(GL_RENDERBUFFER, colour);
    renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    if (checkFramebuffer(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    height_ = height;

    // Pixels as the device has them: the top-left pixel's centre at (0, 0), y downwards.
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The half-pixel shift puts whole coordinates on pixel centres: with a width of 64, x = 0 maps
    // to (0 + 0.5) / 64 of the viewport, which is window x 0.5, the first pixel's centre. Passing
    // the larger y as the bottom turns the axis downwards.
    glOrtho(-0.5, width - 0.5, height - 0.5, -0.5, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DITHER);
    glClearColor(0.125f, 0.1875f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // BGRA bytes match a 32-bit ARGB value in little-endian memory. The upload reads size * size
    // texels, so the vector must hold at least that many.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(size), static_cast<GLsizei>(size), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Needed for more than a default: GL's initial minifying filter expects mipmaps, and with
    // level 0 alone the texture would be incomplete and not applied.
    filter(false);
    // GL keeps an error until it is read, so this one check covers the GL calls above.
    return glGetError() == GL_NO_ERROR;
  }

  std::string renderer() const override { return renderer_; }

  void filter(bool linear) override {
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  }

  void drawTriangles(const std::vector<Vertex>& vertices) override {
    const GLsizei stride = sizeof(Vertex);
    glVertexPointer(2, GL_FLOAT, stride, &vertices[0].x);
    // GL_BGRA in place of a component count makes GL read argb in its packed order and scale it to
    // 0..1.
    glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, &vertices[0].argb);
    glTexCoordPointer(2, GL_FLOAT, stride, &vertices[0].u);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    // Waits for the drawing to complete, so a caller's timing includes the rasterising and not
    // just the submission.
    glFinish();
  }

  bool useProgram(const char* fragmentSource) override {
    auto createShader = reinterpret_cast<PFNGLCREATESHADERPROC>(eglGetProcAddress("glCreateShader"));
    auto shaderSource = reinterpret_cast<PFNGLSHADERSOURCEPROC>(eglGetProcAddress("glShaderSource"));
    auto compileShader = reinterpret_cast<PFNGLCOMPILESHADERPROC>(eglGetProcAddress("glCompileShader"));
    auto getShaderiv = reinterpret_cast<PFNGLGETSHADERIVPROC>(eglGetProcAddress("glGetShaderiv"));
    auto createProgram = reinterpret_cast<PFNGLCREATEPROGRAMPROC>(eglGetProcAddress("glCreateProgram"));
    auto attachShader = reinterpret_cast<PFNGLATTACHSHADERPROC>(eglGetProcAddress("glAttachShader"));
    auto linkProgram = reinterpret_cast<PFNGLLINKPROGRAMPROC>(eglGetProcAddress("glLinkProgram"));
    auto getProgramiv = reinterpret_cast<PFNGLGETPROGRAMIVPROC>(eglGetProcAddress("glGetProgramiv"));
    auto useProgramFn = reinterpret_cast<PFNGLUSEPROGRAMPROC>(eglGetProcAddress("glUseProgram"));
    auto uniformLocation = reinterpret_cast<PFNGLGETUNIFORMLOCATIONPROC>(eglGetProcAddress("glGetUniformLocation"));
    auto uniform1i = reinterpret_cast<PFNGLUNIFORM1IPROC>(eglGetProcAddress("glUniform1i"));
    auto activeTexture = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(eglGetProcAddress("glActiveTexture"));
    if (!createShader || !shaderSource || !compileShader || !getShaderiv || !createProgram || !attachShader ||
        !linkProgram || !getProgramiv || !useProgramFn || !uniformLocation || !uniform1i || !activeTexture) {
      return false;
    }
    GLuint shader = createShader(GL_FRAGMENT_SHADER);
    shaderSource(shader, 1, &fragmentSource, nullptr);
    compileShader(shader);
    GLint ok = 0;
    getShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // Returning here or after the link leaves the fixed-function stage in use, as no program has
    // been made current yet.
    if (!ok) return false;
    GLuint program = createProgram();
    attachShader(program, shader);
    linkProgram(program);
    getProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) return false;
    useProgramFn(program);
    // The one texture on both units.
    GLint bound = 0;
    // Unit 0 is active at this point, so this finds the texture init() bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    activeTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    // Back to unit 0, which filter() and later binds act on. Both units share one texture object,
    // so a filter change reaches both samplers.
    activeTexture(GL_TEXTURE0);
    // glUniform1i writes to the current program, so this must follow useProgramFn. A sampler the
    // shader doesn't use has location -1, which GL ignores.
    uniform1i(uniformLocation(program, "tex0"), 0);
    uniform1i(uniformLocation(program, "tex1"), 1);
    glDisable(GL_BLEND);
    return glGetError() == GL_NO_ERROR;
  }

  uint32_t pixel(uint32_t x, uint32_t y) override {
    uint32_t out = 0;
    // GL counts rows from the bottom: with a height of 64, y = 0 reads row 63. y must be below
    // height_, or the unsigned subtraction wraps.
    glReadPixels(static_cast<GLint>(x), static_cast<GLint>(height_ - 1 - y), 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &out);
    return out;
  }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  std::string renderer_;
  uint32_t height_ = 0;
};

}  // namespace

std::unique_ptr<SoftwareGl> SoftwareGl::start(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels,
                                              uint32_t textureSize) {
  auto gl = std::make_unique<MesaGl>();
  if (!gl->init(width, height, texels, textureSize)) return nullptr;
  return gl;
}

}  // namespace bench_gl
