#include "servers/page_bridge.hpp"

#include "core/resources.hpp"
#include "core/text.hpp"

namespace morvane::servers {

std::string_view bridge_script() {
  static const std::string_view text = resources::find("page-bridge.js").value_or("");
  return text;
}

namespace {

bool matches_at(std::string_view text, std::size_t pos, std::string_view lower_word) {
  if (pos + lower_word.size() > text.size()) return false;
  return morvane::text::ascii_iequals(text.substr(pos, lower_word.size()), lower_word);
}

}  // namespace

std::string inject_bridge_script(std::string_view html) {
  std::string text = text::utf8_lossy(html);
  std::string_view view(text);
  // The first "</head>" and the last "</body>" outside comments: a comment that mentions the
  // head's end tag is no end of the head, and a tag placed inside it would never run.
  std::size_t head = std::string::npos;
  std::size_t body = std::string::npos;
  for (std::size_t p = view.find('<'); p != std::string::npos; p = view.find('<', p + 1)) {
    if (view.substr(p, 4) == "<!--") {
      std::size_t end = view.find("-->", p + 2);  // "<!-->" is a whole comment too
      if (end == std::string::npos) break;
      p = end + 2;
      continue;
    }
    if (matches_at(view, p, "</head>")) {
      head = p;
      break;
    }
    if (matches_at(view, p, "</body>")) body = p;
  }
  std::size_t at = head != std::string::npos ? head : body != std::string::npos ? body : text.size();
  text.insert(at, kBridgeScriptTag);
  return text;
}

}  // namespace morvane::servers
