#include "app/window_module.hpp"

#include <dlfcn.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/run_modes.hpp"
#include "core/paths.hpp"

namespace morvane::app {

namespace {

void write_err(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Whether a graphics processor is there to draw with: a DRM render node the program may open.
bool has_gpu_render_node() {
  glob_t found{};
  bool any = false;
  if (::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc && !any; ++i) {
      any = ::access(found.gl_pathv[i], R_OK | W_OK) == 0;
    }
  }
  ::globfree(&found);
  return any;
}

// Without a graphics processor, GL is Mesa's software rasterizer, and the web process painting
// the page's layers through it holds about 50 MiB more (textures and their caches) than painting
// them on the processor, for no gain in speed; compositing, canvases and WebGL work either way.
// The web process reads this from the environment it inherits, so it is set here, before the
// window's libraries load and any thread could read the environment; a value the user set stays.
void prefer_processor_painting_without_gpu() {
  if (!has_gpu_render_node()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

int run_window_module(int argc, char** argv) {
  // The module is taken from the executable's own folder, never from a search path or the
  // environment, so nothing outside the build decides which code runs as the window.
  std::error_code ec;
  auto exe = paths::own_executable(ec);
  if (ec) {
    write_err("error while running Morvane: cannot find the program's own folder (" + ec.message() +
              ")\n");
    return 101;
  }
  const auto module = exe.parent_path() / kWindowModuleName;
  prefer_processor_painting_without_gpu();
  // Bound now, so a module from another build fails here with the symbol it lacks rather than
  // later in the middle of a call; global, so the libraries it brings resolve for GTK's own
  // loadable parts as they did when the program linked them directly.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* why = dlerror();
    write_err("error while running Morvane: the window module " + module.string() +
              " cannot be loaded (" + (why ? why : "unknown cause") + ")\n");
    return 101;
  }
  auto entry = reinterpret_cast<WindowEntry>(dlsym(handle, kWindowEntryName));
  if (!entry) {
    write_err("error while running Morvane: the window module " + module.string() + " has no " +
              kWindowEntryName + "\n");
    return 101;
  }
  mark_start("window module loaded");
  // The module stays open until the process ends: the window's callbacks live in it.
  return entry(argc, argv);
}

}  // namespace morvane::app
