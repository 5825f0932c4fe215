/*
 * Finds the GL renderer text of the device a web process would draw with, by opening an EGL
 * display, making a throwaway GLES 2 context on it and reading GL_RENDERER. platform_display picks
 * the display, renderer_of builds the context, reads the text and tears everything down, and
 * default_gl_renderer initializes the display around that read and terminates it afterwards. Any
 * failure along the way gives no value rather than an error.
 */
#include "platform/shell/gtk_gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>

namespace velmora::platform::shell::gtk {

namespace {

EGLDisplay platform_display() {
    // Queried on EGL_NO_DISPLAY because these are client extensions, available before any display
    // exists.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY) return display;
    }
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") &&
        epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_device")) {
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        // Asks for at most one device; a zero count means there is none, and the device handle is
        // never used.
        if (eglQueryDevicesEXT(1, &device, &count) && count > 0) {
            return eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        }
    }
    return EGL_NO_DISPLAY;
}

// The renderer text read in a GLES context current on `display`, with no surface where the display allows
// that, else with a pixel buffer of one pixel.
std::optional<std::string> renderer_of(EGLDisplay display) {
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
    const std::array<EGLint, 3> context_attributes = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // Stays EGL_NO_CONFIG_KHR only on the surfaceless path, which needs EGL_KHR_no_config_context
    // for a context without a config.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLSurface surface = EGL_NO_SURFACE;
    const bool surfaceless = epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") &&
                             epoxy_has_egl_extension(display, "EGL_KHR_no_config_context");
    // Without surfaceless support, a 1×1 pbuffer gives eglMakeCurrent something to bind, since its
    // only purpose is to let glGetString run.
    if (!surfaceless) {
        const std::array<EGLint, 5> config_attributes = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                                         EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, config_attributes.data(), &config, 1, &count) || count < 1)
            return std::nullopt;
        const std::array<EGLint, 5> size = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size.data());
        if (surface == EGL_NO_SURFACE) return std::nullopt;
    }
    std::optional<std::string> renderer;
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes.data());
    if (context != EGL_NO_CONTEXT) {
        if (eglMakeCurrent(display, surface, surface, context)) {
            if (const auto* text = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(text);
            // Unbinding first lets eglDestroyContext free the context at once, rather than
            // deferring that while it is still current.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(display, context);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    return renderer;
}

}  // namespace

std::optional<std::string> default_gl_renderer() {
    if (!epoxy_has_egl()) return std::nullopt;
    EGLDisplay display = platform_display();
    if (display == EGL_NO_DISPLAY) return std::nullopt;
    std::optional<std::string> renderer;
    if (eglInitialize(display, nullptr, nullptr)) {
        renderer = renderer_of(display);
        // Ended before the web engine starts in this process, which may open the same display later.
        eglTerminate(display);
    }
    // Runs even when eglInitialize failed, dropping the EGL state this thread picked up from the
    // calls above.
    eglReleaseThread();
    return renderer;
}

}  // namespace velmora::platform::shell::gtk
