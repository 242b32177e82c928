/*
 * Turns free text into ASCII slugs and dashed or underscored names, and repairs or checks text
 * meant for file names. The replacing functions walk by character, not by byte: each_char cuts the
 * input with char_len and hands over one piece at a time, so an accented letter gives one dash and
 * a stray byte counts as one character. slugify lower-cases first, sends the result through
 * push_dash_non_alphanumeric, then folds and cuts it. The functions share no state and can be
 * called in any order.
 */
#include "projects/names.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "projects/project.hpp"
#include "core/text.hpp"

namespace morvane::projects {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the character that starts at s[i]: a valid UTF-8 sequence, else one byte.
size_t char_len(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A truncated or malformed sequence counts as one byte, so the walk still moves on and picks up
  // again at the next byte.
  if (n > 1 && (i + n > s.size() || !text::is_valid_utf8(s.substr(i, n)))) return 1;
  return n;
}

template <class F>
void each_char(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    size_t n = char_len(s, i);
    f(s.substr(i, n));
    i += n;
  }
}

}  // namespace

void push_dash_non_alphanumeric(std::string& out, std::string_view text) {
  each_char(text, [&](std::string_view ch) {
    if (ch.size() == 1 && ascii_alnum(static_cast<unsigned char>(ch[0]))) {
      out += ch[0];
    } else {
      out += '-';
    }
  });
}

std::string dash_non_alphanumeric(std::string_view text) {
  std::string out;
  push_dash_non_alphanumeric(out, text);
  return out;
}

std::string slugify(std::string_view name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  std::string dashed;
  push_dash_non_alphanumeric(dashed, lower);
  std::string out;
  size_t i = 0;
  // "Été 2024" arrives here as "-t--2024"; the empty pieces between dashes are skipped, which
  // gives "t-2024".
  while (i < dashed.size()) {
    size_t j = dashed.find('-', i);
    if (j == std::string::npos) j = dashed.size();
    if (j > i) {
      if (!out.empty()) out += '-';
      out.append(dashed, i, j - i);
    }
    i = j + 1;
  }
  // Folder names and the file names made from ids must stay well under the file system's limit
  // of 255 bytes, whatever the name: a prompt of one long word names a project too.
  if (out.size() > kMaxSlugLength) {
    // The cut may fall just after a joining dash, which must go too: 63 letters, a dash and more
    // letters end as the 63 letters.
    out.resize(kMaxSlugLength);
    while (!out.empty() && out.back() == '-') out.pop_back();
  }
  return out.empty() ? "untitled" : out;
}

std::string underscore_non_alphanumeric(std::string_view text) {
  std::string out;
  each_char(text, [&](std::string_view ch) {
    auto c = static_cast<unsigned char>(ch[0]);
    out += (ch.size() == 1 && (ascii_alnum(c) || c == '-')) ? static_cast<char>(c) : '_';
  });
  return out;
}

std::string dash_path_separators(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/' || c == ':') c = '-';
  }
  return out;
}

bool is_plain_file_id(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = char_len(text, i);
    // A length of 1 for a byte of 0x80 or more means it is invalid, so the cut sequence E2 82
    // becomes two U+FFFD, one per byte.
    if (n == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace morvane::projects
