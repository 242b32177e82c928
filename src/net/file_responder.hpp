// The one responder for files of a project folder, shared by the preview servers and the tool
// page server: which file a project-relative request path names, and the answer with its bytes.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "net/http_server.hpp"

namespace morvane::net {

// The most of one file a project's servers read and answer: a page, a picture or a clip of a
// design, never a file that would fill the memory.
inline constexpr std::size_t kMaxServedFileBytes = std::size_t{64} << 20;

// A file of a folder as a request named it.
struct FolderFile {
  int status = 404;             // 200 read; 403 refused path or real location outside, or a file
                                // that can't be read as one (`refused` says why); 404 missing
  std::string refused;          // "couldn't read <name>: <reason>", the name relative to the folder
  std::filesystem::path file;   // the file read (a folder's index.html), when 200
  std::string bytes;            // exactly as stored
  std::string content_type;     // by the file name's extension
};

// The file that the (decoded) project-relative `relative_path` names below `root`, or nothing
// when it must be refused: files::confined_request_path refuses it (roots, drive prefixes, "..",
// components that begin with "."), it holds a NUL, or its real location is outside the folder or
// hidden below it (through links: "env.txt" linked to ".env"). A folder means its "index.html".
// Blocking.
std::optional<std::filesystem::path> folder_file_path(const std::filesystem::path& root,
                                                      std::string_view relative_path);

// Reads that file on the blocking pool, beneath the folder (UserFolder::read with links that stay
// inside): a FIFO, socket or device is refused at once, a file over kMaxServedFileBytes too.
boost::asio::awaitable<FolderFile> read_folder_file(std::filesystem::path root,
                                                    std::string relative_path);

// 200 with the bytes and the one header content-type; 403 with the refusal's text, or 403 / 404
// with an empty body.
Response folder_file_response(FolderFile file);

// 403 with `text` as a plain-text body: a file of the folder that can't be served, and why.
Response refused_file_response(std::string text);

}  // namespace morvane::net
