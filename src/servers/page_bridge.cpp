#include "servers/page_bridge.hpp"

#include "core/resources.hpp"

namespace morvane::servers {

std::string_view bridge_script() {
  static const std::string_view text = resources::find("page-bridge.js").value_or("");
  return text;
}

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      // Copy a whole run of ASCII at once: pages are mostly ASCII.
      std::size_t j = i + 1;
      while (j < n && s[j] < 0x80) ++j;
      out.append(in.data() + i, j - i);
      i = j;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      unsigned char b = s[j];
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need) out.append(in.data() + i, j - i);
    else out.append(kReplacement);  // the maximal invalid subpart s[i, j)
    i = j;
  }
  return out;
}

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches_at(std::string_view text, std::size_t pos, std::string_view lower_word) {
  if (pos + lower_word.size() > text.size()) return false;
  for (std::size_t k = 0; k < lower_word.size(); ++k) {
    if (lower_ascii(text[pos + k]) != lower_word[k]) return false;
  }
  return true;
}

}  // namespace

std::string inject_bridge_script(std::string_view html) {
  std::string text = utf8_lossy(html);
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
