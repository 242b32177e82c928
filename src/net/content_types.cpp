/*
 * Works out the content type of a file from its extension and, for HTML, from its bytes too. A
 * path is cut down to its extension, which is lower-cased and looked up by binary search in a
 * constant table whose order the compiler checks; a miss becomes "application/octet-stream". The
 * byte-aware lookup starts from that answer and adds a charset only to HTML that needs one.
 * Nothing here changes shared state, so the calls can come in any order and from several threads.
 */
#include "net/content_types.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace morvane::net {

namespace {

// Sorted by extension (lower case) so a binary search finds a row. Where an extension has
// several registered types, the first one (the one served) is the one kept here.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"abw", "application/x-abiword"},
    {"ai", "application/postscript"},
    {"aif", "audio/aiff"},
    {"aifc", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"apng", "image/apng"},
    {"appcache", "text/cache-manifest"},
    {"arc", "application/x-freearc"},
    {"asf", "video/x-ms-asf"},
    {"asm", "text/x-asm"},
    {"atom", "application/atom+xml"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"azw", "application/vnd.amazon.ebook"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz", "application/x-bzip"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/plain"},
    {"cab", "application/vnd.ms-cab-compressed"},
    {"cc", "text/plain"},
    {"cda", "application/x-cdf"},
    {"cer", "application/pkix-cert"},
    {"class", "application/java-vm"},
    {"coffee", "text/x-coffeescript"},
    {"conf", "text/plain"},
    {"cpp", "text/plain"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"cur", "image/x-icon"},
    {"dart", "application/dart"},
    {"deb", "application/x-debian-package"},
    {"der", "application/x-x509-ca-cert"},
    {"diff", "text/x-diff"},
    {"dll", "application/x-msdownload"},
    {"dmg", "application/x-apple-diskimage"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroenabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dtd", "application/xml-dtd"},
    {"dwg", "image/vnd.dwg"},
    {"dxf", "image/vnd.dxf"},
    {"eml", "message/rfc822"},
    {"eot", "application/vnd.ms-fontobject"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"exe", "application/octet-stream"},
    {"f4v", "video/x-f4v"},
    {"fig", "application/x-xfig"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"gif", "image/gif"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"go", "text/x-go"},
    {"gz", "application/gzip"},
    {"h", "text/plain"},
    {"hbs", "text/x-handlebars-template"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"hpp", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"hxt", "text/html"},
    {"ical", "text/calendar"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"ifb", "text/calendar"},
    {"ini", "text/plain"},
    {"jar", "application/java-archive"},
    {"java", "text/x-java-source"},
    {"jfif", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"json5", "application/json5"},
    {"jsonld", "application/ld+json"},
    {"jsx", "text/jsx"},
    {"jxl", "image/jxl"},
    {"key", "application/vnd.apple.keynote"},
    {"kml", "application/vnd.google-earth.kml+xml"},
    {"kmz", "application/vnd.google-earth.kmz"},
    {"latex", "application/x-latex"},
    {"less", "text/less"},
    {"list", "text/plain"},
    {"log", "text/plain"},
    {"m1v", "video/mpeg"},
    {"m2a", "audio/mpeg"},
    {"m2v", "video/mpeg"},
    {"m3a", "audio/mpeg"},
    {"m3u", "audio/x-mpegurl"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"man", "text/troff"},
    {"manifest", "text/cache-manifest"},
    {"map", "text/plain"},
    {"markdown", "text/markdown"},
    {"md", "text/markdown"},
    {"mdx", "text/mdx"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "application/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp2", "audio/mpeg"},
    {"mp2a", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mp4a", "audio/mp4"},
    {"mp4v", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpg4", "video/mp4"},
    {"mpga", "audio/mpeg"},
    {"msi", "application/x-msdownload"},
    {"numbers", "application/vnd.apple.numbers"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"ogx", "application/ogg"},
    {"opus", "audio/ogg"},
    {"otf", "application/font-sfnt"},
    {"pages", "application/vnd.apple.pages"},
    {"patch", "text/x-diff"},
    {"pdf", "application/pdf"},
    {"pem", "application/x-x509-ca-cert"},
    {"php", "application/x-httpd-php"},
    {"pl", "text/x-perl"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"py", "text/x-python"},
    {"qt", "video/quicktime"},
    {"rar", "application/vnd.rar"},
    {"rb", "text/x-ruby"},
    {"rs", "text/x-rust"},
    {"rss", "application/rss+xml"},
    {"rtf", "application/rtf"},
    {"sass", "text/x-sass"},
    {"scss", "text/x-scss"},
    {"sh", "application/x-sh"},
    {"shtml", "text/html"},
    {"sql", "application/sql"},
    {"srt", "application/x-subrip"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"tar", "application/x-tar"},
    {"tex", "application/x-tex"},
    {"text", "text/plain"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ts", "video/mp2t"},
    {"tsv", "text/tab-separated-values"},
    {"tsx", "text/tsx"},
    {"ttc", "font/collection"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"usdz", "model/vnd.usdz+zip"},
    {"vcard", "text/vcard"},
    {"vcf", "text/x-vcard"},
    {"vtt", "text/vtt"},
    {"vue", "text/x-vue"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroenabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"xsd", "application/xml"},
    {"xsl", "application/xml"},
    {"xslt", "application/xslt+xml"},
    {"yaml", "text/x-yaml"},
    {"yml", "text/x-yaml"},
    {"zip", "application/zip"},
};

// Runs while compiling, so a row put in the wrong place stops the build instead of making the
// binary search miss entries at run time. It doesn't check for lower case: a row "PNG" could pass
// in the right place, yet no lookup would find it, because keys are lower-cased first.
constexpr bool table_is_sorted() {
  for (std::size_t i = 1; i < std::size(kTypes); ++i) {
    // The comparison is strict, so a repeated extension fails as well as a misplaced one. Order is
    // by character: digits come before letters, and a prefix before the longer name, as "js"
    // before "json".
    if (!(kTypes[i - 1].first < kTypes[i].first)) return false;
  }
  return true;
}
static_assert(table_is_sorted(), "content type rows must be sorted by extension");

}  // namespace

std::optional<std::string_view> content_type_for_extension(std::string_view ext) {
  // The longest extension in the table is "webmanifest" with 11 characters, so longer input is
  // turned away before it is copied and lower-cased. A new row of more than 16 characters would
  // need this limit raised, or it would never be found.
  if (ext.empty() || ext.size() > 16) return std::nullopt;
  // Kept in a named variable because `key` is only a view of its characters and is used until the
  // comparison below.
  const std::string lower = text::ascii_lower(ext);
  std::string_view key(lower);
  // Finds the first row that isn't less than the key, which need not be a match: "htmx" stops at
  // "hxt".
  auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), key,
                             [](const auto& row, std::string_view k) { return row.first < k; });
  // The end is tested first, since a key beyond the last row, such as "zzz", leaves no row to look
  // at.
  if (it == std::end(kTypes) || it->first != key) return std::nullopt;
  // The view points at a string literal of the table, so it stays valid for the whole run and
  // doesn't depend on `ext`.
  return it->second;
}

// The result is a view into `path` and lives only as long as the caller's characters do.
// "a/page.tar.gz" gives "gz"; "page." gives an empty view, as a name without a dot does.
std::string_view path_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  // The folders are cut off before the dot is looked for, so "site.d/readme" has no extension
  // rather than "d/readme".
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// An empty extension needs no case of its own: the lookup answers nothing for it, just as for an
// unknown one, and both get the fallback.
std::string content_type_for_path(std::string_view path) {
  auto type = content_type_for_extension(path_extension(path));
  return std::string(type.value_or("application/octet-stream"));
}

std::string_view content_type_essence(std::string_view content_type) {
  // Without a semicolon `semi` is npos, and substr then takes the whole text.
  auto semi = content_type.find(';');
  std::string_view e = content_type.substr(0, semi);
  while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.remove_suffix(1);
  while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.remove_prefix(1);
  // "text/html ; charset=utf-8" comes out as "text/html". Letter case is left as it was, and the
  // view still points into the argument.
  return e;
}

// The checks run from cheap to costly, and each early return keeps the plain type. A page holding
// "é" as the bytes C3 A9 gets the charset, while one holding it as the single byte E9 fails the
// UTF-8 check and is sent without one.
std::string content_type_for_file(std::string_view path, std::string_view bytes) {
  std::string type = content_type_for_path(path);
  // Compares the type, not the extension, so "htm", "hxt" and "shtml" pages go on to the byte
  // checks too, while "xhtml" has a type of its own and stops here.
  if (type != "text/html") return type;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return type;
  // A byte with its top bit set is outside ASCII. A page without one reads the same in UTF-8 and
  // windows-1252, so it needs no charset.
  const bool beyond_ascii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
  if (!beyond_ascii) return type;
  // This is a plain text search, not a parse: the word counts in any letter case and anywhere in
  // those bytes, even within a comment or a script.
  if (text::ascii_lower(bytes.substr(0, 1024)).find("charset") != std::string::npos) return type;
  // The whole file is checked, so one malformed sequence anywhere leaves the type bare.
  if (!text::is_valid_utf8(bytes)) return type;
  return "text/html; charset=utf-8";
}

}  // namespace morvane::net
