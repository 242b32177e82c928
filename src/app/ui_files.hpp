// The interface's files, compiled into the program brotli-compressed (tools/embed-ui.mjs) and
// decoded on demand. Used by the desktop window's app scheme and by the web bridge.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::app {

struct UiFile {
  std::string_view path;        // relative to the interface root: "index.html", "assets/x.js"
  std::string_view mime;        // the content type to answer with
  std::string_view compressed;  // brotli stream
  std::size_t size = 0;         // decoded size
};

// The file at `path` (relative, without a leading "/"), or null.
const UiFile* find_ui_file(std::string_view path);
// Every file, in path order.
std::vector<const UiFile*> ui_files();
// The decoded bytes. Throws Error when the stream is corrupt.
std::string decode_ui_file(const UiFile& file);

}  // namespace morvane::app
