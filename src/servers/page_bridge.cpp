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
  std::size_t at = std::string::npos;
  for (std::size_t p = view.find('<'); p != std::string::npos; p = view.find('<', p + 1)) {
    if (matches_at(view, p, "</head>")) {
      at = p;
      break;
    }
  }
  if (at == std::string::npos) {
    for (std::size_t p = view.rfind('<'); p != std::string::npos; p = p == 0 ? std::string::npos : view.rfind('<', p - 1)) {
      if (matches_at(view, p, "</body>")) {
        at = p;
        break;
      }
    }
  }
  if (at == std::string::npos) at = text.size();
  text.insert(at, kBridgeScriptTag);
  return text;
}

}  // namespace morvane::servers
