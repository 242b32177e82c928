/*
 * Page script that collects uncaught errors, unhandled rejections and console.error calls as
 * shortened strings in window.__morvaneErrors; what happens before it runs goes unrecorded.
 */
#include "mcp/page_opener.hpp"

namespace morvane::mcp {

const std::string_view kErrorCollector =
    "window.__morvaneErrors = [];\n"
    "addEventListener(\"error\", (e) => __morvaneErrors.push(String(e.message || e).slice(0, 200)));\n"
    "addEventListener(\"unhandledrejection\", (e) => __morvaneErrors.push(\"Unhandled rejection: \" + "
    "String(e.reason).slice(0, 180)));\n"
    "const __ce = console.error; console.error = (...a) => { __morvaneErrors.push(a.map(String)."
    "join(\" \").slice(0, 200)); __ce(...a); };";

}  // namespace morvane::mcp
