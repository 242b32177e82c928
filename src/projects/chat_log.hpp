// A project's chat log (chats/<id>.jsonl): one JSON record per line, only ever appended.
#pragma once
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::projects {

class ProjectRegistry;

// The records of the log in file order, long tool texts shortened. Lines that are not one JSON
// value are skipped; a missing log, one that is no regular file (a link, a FIFO), or an id that is
// not a plain file name, is empty. Of a log over 64 MiB only the records of its last 64 MiB come.
std::vector<Json> read_chat_log(const ProjectRegistry& registry, const std::string& id);

// The record with long tool texts shortened: the content of tool_result elements and the input of
// tool_use elements of /message/content, and the top-level tool_use_result; every string longer
// than 1500 bytes in them becomes its longest prefix of at most 1500 bytes ending on a character
// boundary, followed by "…".
Json tool_result_text(Json record);

// Appends the record, long tool texts shortened, as one compact line: one write(2) under a lock
// of the project, so the records of several writers never interleave. Never fails its caller: a
// log that cannot be opened or written loses the record, and that is reported on standard error
// ("[morvane] couldn't write the chat log <path>: <cause>"). Ids that are not a plain file name
// write nothing.
void append_chat_log(const ProjectRegistry& registry, const std::string& id, const Json& record);

}  // namespace morvane::projects
