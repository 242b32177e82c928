// The table of content types by file extension shared by the loopback servers.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::net {

// The content type for an extension (without the dot), matched without regard to case;
// nothing when the table has none.
std::optional<std::string_view> content_type_for_extension(std::string_view ext);

// The extension of a path: the text after the last "." of its last component; a name whose only
// "." is its first character has none.
std::string_view path_extension(std::string_view path);

// The content type for a path by its extension, "application/octet-stream" when there is none.
std::string content_type_for_path(std::string_view path);

// The content type for a file with these bytes: content_type_for_path, except that an HTML page
// that declares no encoding of its own (no byte order mark, no "charset" in its first 1,024
// bytes, where a browser looks for one) and whose bytes are UTF-8 with letters beyond ASCII is
// sent as "text/html; charset=utf-8", which is what a browser would guess; left to the guess of
// the headless browser it reads as windows-1252 and its letters come out garbled.
std::string content_type_for_file(std::string_view path, std::string_view bytes);

// The type and subtype of a content type, without parameters and white space.
std::string_view content_type_essence(std::string_view content_type);

}  // namespace morvane::net
