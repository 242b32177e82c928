/*
 * Builds scripts from built-in resources, runs them in a page session, and strips text of what XML
 * can't hold. The exporters fetch a script by name, wrap it as a call with a JavaScript literal as
 * argument, and read back a JSON value. A script that fails in page_value yields null, so callers
 * check the value's type.
 */
#include "export/page_script.hpp"

#include <cstdint>

#include "core/json.hpp"
#include "core/resources.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"

namespace morvane::exporting {

namespace {
constexpr std::string_view kPageScriptFailed = "the page script failed";
}

std::string_view page_script(std::string_view name) {
  auto text = resources::find(name);
  if (!text) throw Error("the built-in script " + std::string(name) + " is missing");
  return *text;
}

std::string call_script(std::string_view name, std::string_view argument) {
  // The script must be one function expression. The newline before the closing parenthesis keeps a
  // trailing line comment in it from swallowing the call.
  std::string script = "(";
  script += page_script(name);
  script += "\n)(";
  script += argument;
  script += ")";
  return script;
}

// JSON quoting keeps a selector inside its string literal: a"b becomes "a\"b".
std::string json_literal(std::string_view text) { return Json(std::string(text)).dump(); }

boost::asio::awaitable<Json> page_value(render::RenderingSession& session, std::string script) {
  auto run = render::evaluate_outcome(session, std::move(script));
  render::ScriptOutcome outcome = co_await std::move(run);
  if (outcome.error) co_return Json();
  co_return std::move(outcome.value);
}

boost::asio::awaitable<void> run_library(render::RenderingSession& session, std::string_view name) {
  // The library's own value is of no use (and may not travel as JSON): the script ends in true.
  std::string script(page_script(name));
  script += "\n;true";
  auto run = render::evaluate(session, std::move(script));
  co_await std::move(run);
}

// Compares by exact text. Any other message counts as a connection error, which svg_in and pptx_in
// rethrow instead of reporting a failed conversion.
bool is_connection_error(const Error& e) { return e.message() != kPageScriptFailed; }

namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when it isn't one
// (a stray continuation byte, a cut sequence, an overlong form or a surrogate).
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  char32_t min = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum catches overlong forms: C1 81 decodes to 0x41, below 0x80, so it is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// XML 1.0's Char production.
bool xml_allows(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  if (cp <= 0xD7FF) return true;
  if (cp >= 0xE000 && cp <= 0xFFFD) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

}  // namespace

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = sequence_at(text, i, cp);
    // Only one byte is dropped, so decoding resumes at the next possible lead byte.
    if (n == 0) {
      ++i;
      continue;
    }
    // XML forbids vertical tab and form feed; a newline keeps the words around them apart.
    if (cp == 0x0B || cp == 0x0C) {
      out += '\n';
    } else if (xml_allows(cp)) {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Cleans strings in place at every depth; object keys, numbers, booleans and nulls stay as they
// are.
void make_xml_text(Json& value) {
  if (value.is_string()) {
    value = xml_text(value.get_ref<const std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) make_xml_text(item);
  }
}


}  // namespace morvane::exporting
