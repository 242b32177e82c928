// Image slots in a page's text: the n-th "<image-slot" (counted from 0, wherever it stands) gets
// its src attribute set, replaced in place when it has one. Pure text work: the tag is found by
// search, not by parsing, and nothing else in the page changes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::pages {

// The page with slot `index` carrying src="<source>" (every '"' in the source written as
// "&quot;"), or nothing when there is no such slot, its tag has no ">", or its existing src value
// can't be read.
std::optional<std::string> set_image_slot_src(std::string_view page, std::uint64_t index,
                                              std::string_view source);

// Whether the page has slot `index` whose src could be set: the check made before an image is
// generated for it.
bool has_settable_slot(std::string_view page, std::uint64_t index);

// The image path as seen from the page: "../" once per "/" in the page name, then the
// project-relative image path.
std::string page_relative_src(std::string_view page, std::string_view image);

}  // namespace morvane::pages
