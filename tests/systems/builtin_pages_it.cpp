// Every page of the six built-in design systems, installed as a fresh start installs them, comes
// out of the agent's own `check` tool clean at 1440 px, with the systems' fonts loaded the way
// users get them: each page's stylesheet imports them from the web-font service, and the test's
// browser sends the requests for the service's public hosts to the address MORVANE_ENDPOINTS gives
// it, where the loopback fake of the service answers with the real faces. Each family a system
// names in its theme is then seen in use (a loaded face in document.fonts, and text measured in it
// unlike every generic fallback), and each overview page is kept as a PNG artefact with its type.
// One browser serves each system's pages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "fakes/fonts_service.hpp"
#include "mcp/page_server.hpp"
#include "net/websocket_client.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"
#include "render/devtools_endpoint.hpp"
#include "render/rendering_session.hpp"
#include "support/support.hpp"
#include "systems/builtin_systems.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

using namespace morvane;
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// The pages of a system found on disk in its project folder (the starter kit and the voice copy
// are not pages of the system).
std::vector<std::string> pages_of(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "morvane-kit" || name == "voice" || name == ".git")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".html") {
      out.push_back(fs::relative(it->path(), folder).generic_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A private home with the systems installed as a first start installs them, the web-font service's
// address pointing at the loopback fake.
std::shared_ptr<projects::ProjectRegistry> install_as_a_first_start(const fs::path& root,
                                                                    const test::FakeFontsService& fonts) {
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
  core::start_runtime(4);
  const fs::path endpoints_file = root / "endpoints.json";
  std::ofstream(endpoints_file) << json::compact(
      Json{{"endpoints", {{"google_fonts_css", fonts.base()}}}, {"loopbackOnly", true}});
  ::setenv("MORVANE_ENDPOINTS", endpoints_file.c_str(), 1);
  endpoints::reload();
  auto reg = projects::open_project_store(root / "data");
  reg->projects_folder = root / "Morvane";
  systems::install_builtin_projects(*reg);
  return reg;
}

// The folder of the installed built-in `system` (empty when it isn't installed).
fs::path builtin_folder(projects::ProjectRegistry& reg, const systems::BuiltinSystem& system) {
  const auto list = reg.list_projects();
  auto found = std::find_if(list.begin(), list.end(), [&](const auto& p) {
    return p.builtin && p.name == system.name && p.kind == projects::Kind::system;
  });
  return found == list.end() ? fs::path() : found->path;
}

// The test's browser mapping: a second DevTools connection to the page pauses every request to the
// web-font service's public hosts and sends it on to `to` instead, path and query kept; with an
// empty `to` the request fails as it does offline, so the pages fall back to their stacks' other
// families.
class FontRoute {
 public:
  FontRoute(const render::RenderingSession& session, std::string to) : to_(std::move(to)) {
    auto port = render::read_devtools_port(session.profile_dir());
    if (!port) throw std::runtime_error("the browser names no DevTools port");
    std::string targets = core::block_on(render::devtools_targets(*port, "/json/list"));
    auto address = render::page_target_address(targets);
    if (!address) throw std::runtime_error("the browser lists no page");
    ws_ = std::shared_ptr<net::WebSocketClient>(core::block_on(net::WebSocketClient::connect(*address)));
    core::block_on(enable());
    core::spawn_detached(core::io(), route(ws_, to_, routed_), "the font route");
  }
  ~FontRoute() { ws_->close(); }
  int routed() const { return routed_->load(); }

 private:
  asio::awaitable<void> enable() {
    co_await ws_->send_text(
        R"({"id":1,"method":"Fetch.enable","params":{"patterns":[{"urlPattern":"https://fonts.googleapis.com/*"},{"urlPattern":"https://fonts.gstatic.com/*"}]}})");
    for (;;) {
      auto m = co_await ws_->receive(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      if (!m) throw std::runtime_error("the browser closed the second DevTools connection");
      auto reply = json::parse(m->data);
      if (reply && reply->value("id", 0) == 1) co_return;
    }
  }
  static asio::awaitable<void> route(std::shared_ptr<net::WebSocketClient> ws, std::string to,
                                     std::shared_ptr<std::atomic<int>> routed) {
    int id = 2;
    try {
      for (;;) {
        auto m = co_await ws->receive(std::chrono::steady_clock::now() + std::chrono::hours(1));
        if (!m) co_return;
        auto event = json::parse(m->data);
        if (!event || event->value("method", "") != "Fetch.requestPaused") continue;
        const Json& params = (*event)["params"];
        const std::string url = params["request"]["url"].get<std::string>();
        const auto path = url.find('/', url.find("//") + 2);
        Json command =
            to.empty()
                ? Json{{"id", id++},
                       {"method", "Fetch.failRequest"},
                       {"params", {{"requestId", params["requestId"]}, {"errorReason", "InternetDisconnected"}}}}
                : Json{{"id", id++},
                       {"method", "Fetch.continueRequest"},
                       {"params", {{"requestId", params["requestId"]},
                                   {"url", to + (path == std::string::npos ? "/" : url.substr(path))}}}};
        co_await ws->send_text(json::compact(command));
        ++*routed;
      }
    } catch (const std::exception&) {
      // The connection was closed at the end of the test.
    }
  }
  std::string to_;
  std::shared_ptr<net::WebSocketClient> ws_;
  std::shared_ptr<std::atomic<int>> routed_ = std::make_shared<std::atomic<int>>(0);
};

// Which of `families` the loaded page sets text in with a face it loaded, measured unlike every
// generic family it could have fallen back to.
const char* kFamiliesInUse = R"js((families) => {
  const pen = document.createElement('canvas').getContext('2d');
  const SAMPLE = 'mmmmmmmmmm wwwwwwwwww lllllll 0123456789 QgAyWf@&';
  const width = (stack) => { pen.font = '72px ' + stack; return pen.measureText(SAMPLE).width; };
  const first = new Set(Array.from(document.querySelectorAll('body *'), (e) =>
    getComputedStyle(e).fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '')));
  const faces = Array.from(document.fonts);
  return families.filter((f) => first.has(f) &&
    faces.some((x) => x.family.replace(/["']/g, '') === f && x.status === 'loaded') &&
    ['monospace', 'serif', 'sans-serif'].every((g) => Math.abs(width('"' + f + '", ' + g) - width(g)) > 0.5));
})js";


// What a phone or a tablet shows wrong on a loaded page laid out `width` CSS px wide: the page
// wider than the screen (or laid out for a desktop for want of a mobile viewport), with the
// outermost elements that stick out past its right edge; text runs that lie over each other or
// over a control; text that is cut (it reaches past a box that clips it, and that box neither
// scrolls, nor ends the run in an ellipsis, nor moves it as a running line), or runs off the
// screen's edge; and controls a finger can't be sure to hit: buttons (links set as buttons too),
// fields, choices together with their labels, tabs and disclosure summaries, under 44 x 44 px
// (text links are exempt). Only the glyph band of each line (±0.36 em around its middle) counts,
// and a run counts only where it is seen: inside the boxes of every ancestor that clips it, drawn
// (neither hidden nor fully transparent). Each finding is a line of text naming the element.
const char* kPhoneFaults = R"js((width) => {
  const faults = [];
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e.nodeType === 1 && e !== document.body && parts.length < 3; e = e.parentElement) {
      let part = e.tagName.toLowerCase();
      if (e.id) { parts.unshift(part + '#' + e.id); break; }
      if (e.classList.length) part += '.' + Array.from(e.classList).slice(0, 2).join('.');
      parts.unshift(part);
    }
    return parts.join(' > ') || 'body';
  };
  const words = (s) => String(s || '').replace(/\s+/g, ' ').trim().slice(0, 40);
  const clips = (s) => s.overflowX !== 'visible' || s.overflowY !== 'visible';

  const meta = document.querySelector('meta[name="viewport"]');
  if (!meta || !/width\s*=\s*device-width/.test(meta.content)) faults.push('has no mobile viewport (width=device-width)');
  const wide = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth, innerWidth);
  if (wide > width + 1) {
    faults.push(`is ${wide}px wide on a ${width}px screen`);
    const out = new Set();
    for (const el of document.body.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.right <= width + 1 || r.width === 0 || r.height === 0) continue;
      let held = false;
      for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
        if (out.has(a) || clips(getComputedStyle(a))) { held = true; break; }
      }
      if (!held) out.add(el);
    }
    for (const el of Array.from(out).slice(0, 3)) {
      faults.push(`${where(el)} ends at ${Math.round(el.getBoundingClientRect().right)}px`);
    }
  }

  // The part of `r` seen through `el` and every clipping ancestor of it (text is cut by its own
  // element's clip too, as a visually hidden label's is), or null when none is seen.
  const seen = (el, r) => {
    let box = { l: r.left, r: r.right, t: r.top, b: r.bottom };
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.visibility === 'hidden' || s.display === 'none' || parseFloat(s.opacity) === 0) return null;
      if (clips(s) && a !== document.body) {
        const c = a.getBoundingClientRect();
        box = { l: Math.max(box.l, c.left), r: Math.min(box.r, c.right), t: Math.max(box.t, c.top), b: Math.min(box.b, c.bottom) };
      }
    }
    return box.r - box.l > 2 && box.b - box.t > 2 ? box : null;
  };

  // Where the glyphs `g` of a run in `el` are cut: the clipping box they reach past (its padding
  // box, or the screen for the page itself), named; null when nothing cuts them. Text in a box of
  // a pixel or two is visually hidden on purpose, and a box whose content moves is a running line.
  const moving = new Set(document.getAnimations().map((a) => a.effect && a.effect.target).filter(Boolean));
  const cut = (el, glyphs) => {
    let g = { ...glyphs };
    let scrollerX = false;
    for (let a = el; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
      if (moving.has(a)) return null;
      const s = getComputedStyle(a);
      // A drawing's text lies where its artist put it in the picture: only the page cuts it.
      if (!clips(s) || a instanceof SVGElement) continue;
      const b = a.getBoundingClientRect();
      const box = { l: b.left + a.clientLeft, t: b.top + a.clientTop };
      box.r = box.l + a.clientWidth;
      box.b = box.t + a.clientHeight;
      if (a.clientWidth <= 2 || a.clientHeight <= 2) return null;
      const outX = g.right > box.r + 1 || g.left < box.l - 1;
      const outY = g.bottom > box.b + 1 || g.top < box.t - 1;
      const scrolls = (o) => o === 'auto' || o === 'scroll';
      scrollerX = scrollerX || scrolls(s.overflowX);
      if (!outX && !outY) continue;
      if ((outX ? scrolls(s.overflowX) : true) && (outY ? scrolls(s.overflowY) : true)) {
        // Scrolled to, the run shows only through this box: what lies around it sees no more.
        g = { left: Math.max(g.left, box.l), right: Math.min(g.right, box.r), top: Math.max(g.top, box.t), bottom: Math.min(g.bottom, box.b) };
        if (g.right - g.left <= 0 || g.bottom - g.top <= 0) return null;
        continue;
      }
      if (outX && !outY && (s.textOverflow === 'ellipsis' || getComputedStyle(el).textOverflow === 'ellipsis')) return null;
      return where(a);
    }
    // Past the screen's edge on a page no wider than the screen (a wider one is reported above);
    // text wholly off the screen is put away on purpose (a skip link until it has the focus).
    const partly = g.left < innerWidth && g.right > 0;
    if (!scrollerX && wide <= width + 1 && partly && (g.right > innerWidth + 1 || g.left < -1)) return 'the edge of the screen';
    return null;
  };
  const cuts = [];
  const reportedCuts = new Set();

  const runs = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || n.nodeValue.trim() === '' || el.closest('script, style, noscript, title, template')) continue;
    // The body of a closed disclosure is not drawn, only its summary.
    const shut = el.closest('details:not([open])');
    if (shut && !el.closest('summary')) continue;
    const size = parseFloat(getComputedStyle(el).fontSize) || 16;
    const range = document.createRange();
    range.selectNodeContents(n);
    const inSvg = el.closest('svg') !== null;
    const rects = inSvg ? [el.getBoundingClientRect()] : Array.from(range.getClientRects());
    for (const r of rects) {
      if (r.width <= 1) continue;
      const mid = (r.top + r.bottom) / 2;
      const glyphs = { left: r.left, right: r.right, top: mid - 0.36 * size, bottom: mid + 0.36 * size };
      const band = seen(el, glyphs);
      if (band) runs.push({ node: n, el, band });
      const cutBy = cut(el, glyphs);
      if (cutBy && !reportedCuts.has(el)) {
        reportedCuts.add(el);
        cuts.push(`text "${words(n.nodeValue)}" (${where(el)}) is cut by ${cutBy}`);
      }
    }
  }
  faults.push(...cuts.slice(0, 6));
  if (cuts.length > 6) faults.push(`and ${cuts.length - 6} more runs of cut text`);
  const CONTROL = 'button, input:not([type="hidden"]), select, textarea, [role="button"], [role="switch"], [role="checkbox"], [role="radio"], [role="slider"], [role="tab"]';
  const controls = [];
  for (const el of document.body.querySelectorAll(CONTROL)) {
    const box = seen(el, el.getBoundingClientRect());
    if (box) controls.push({ el, band: box });
  }
  // Targets: a choice counts with its labels, the box that holds them all being what a finger hits.
  const TARGET = CONTROL + ', summary, a[href][class*="btn"], [role="option"], [role="menuitem"]';
  const small = [];
  for (const el of document.body.querySelectorAll(TARGET)) {
    if (el.matches(':disabled') || el.closest('[inert]')) continue;
    const parts = [el, ...Array.from(el.labels || [])].filter((p) => seen(p, p.getBoundingClientRect()));
    if (!parts.length) continue;
    const rs = parts.map((p) => p.getBoundingClientRect());
    const w = Math.max(...rs.map((r) => r.right)) - Math.min(...rs.map((r) => r.left));
    const h = Math.max(...rs.map((r) => r.bottom)) - Math.min(...rs.map((r) => r.top));
    if (w < 43.5 || h < 43.5) small.push(`the control ${where(el)} "${words(el.textContent || el.getAttribute('aria-label') || el.value)}" is ${Math.round(w)} x ${Math.round(h)} px, under 44 x 44`);
  }
  faults.push(...small.slice(0, 6));
  if (small.length > 6) faults.push(`and ${small.length - 6} more controls under 44 x 44 px`);

  const meet = (a, b) => Math.min(a.r, b.r) - Math.max(a.l, b.l) > 2 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 2;
  runs.sort((x, y) => x.band.t - y.band.t);
  const reported = new Set();
  for (let i = 0, overlaps = 0; i < runs.length && overlaps < 12; i++) {
    for (let j = i + 1; j < runs.length && runs[j].band.t < runs[i].band.b; j++) {
      const A = runs[i], B = runs[j];
      if (A.node === B.node || !meet(A.band, B.band)) continue;
      const key = where(A.el) + '|' + where(B.el);
      if (reported.has(key)) continue;
      reported.add(key);
      faults.push(`text "${words(A.node.nodeValue)}" (${where(A.el)}) lies over "${words(B.node.nodeValue)}" (${where(B.el)})`);
      overlaps++;
    }
    for (const c of controls) {
      const A = runs[i];
      if (c.el.contains(A.el) || !meet(A.band, c.band) || reported.has(c.el)) continue;
      reported.add(c.el);
      faults.push(`text "${words(A.node.nodeValue)}" (${where(A.el)}) lies over the control ${where(c.el)}`);
      overlaps++;
    }
  }
  return faults;
})js";
}  // namespace

// What each built-in system holds: its pages, the starter kit's pieces they load and the
// families its theme has the web-font service load.
struct SystemAtDesktop {
  std::string_view key;
  std::size_t pages;
  std::set<std::string> kit_scripts;
  std::set<std::string> families;
};

void PrintTo(const SystemAtDesktop& system, std::ostream* out) { *out << system.key; }

class BuiltinPages : public ::testing::TestWithParam<SystemAtDesktop> {};

// One test per system (each a first start of its own and a browser of its own), so that each
// stays within its time on a small machine.
TEST_P(BuiltinPages, EveryPagePassesTheCheckWithItsOwnFontsInUse) {
  const SystemAtDesktop& expected = GetParam();
  files::TempDir root("builtin-pages-");
  test::FakeFontsService fonts;
  ASSERT_TRUE(fonts.ready()) << "the font packages of tests/fakes are not installed (scripts/install-deps.sh)";
  auto reg = install_as_a_first_start(root.path(), fonts);
  const auto& all = systems::builtin_systems();
  auto found = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.key == expected.key; });
  ASSERT_NE(found, all.end());
  const auto& system = *found;

  tools::ToolContext ctx;
  std::unique_ptr<FontRoute> font_route;
  const fs::path artifacts = test::morvane_binary().parent_path() / "artifacts";
  fs::create_directories(artifacts);
  std::set<std::string> kit_scripts;
  std::size_t checked = 0;

  const fs::path folder = builtin_folder(*reg, system);
  ASSERT_FALSE(folder.empty()) << system.name;
  ctx.dir = folder;
  ctx.base = mcp::start_page_server(folder);
  ctx.explicit_url = false;

  // The families the theme has the service load, and the ones seen in use on its pages.
  auto theme = json::parse(files::read_file(folder / "theme.json").value_or(""));
  ASSERT_TRUE(theme) << system.name;
  std::vector<std::string> declared;
  for (const Json& family : (*theme)["google_fonts"]) {
    const std::string s = family.get<std::string>();
    declared.push_back(s.substr(0, s.find(':')));
  }
  EXPECT_EQ(std::set<std::string>(declared.begin(), declared.end()), expected.families);
  std::set<std::string> in_use;

  for (const auto& page : pages_of(folder)) {
    Json items = core::block_on(tools::call_tool(tools::tool_table(), "check",
                                                 Json{{"page", page}, {"width", 1440}}, ctx));
    if (!font_route) {
      // The first call started the browser; from now on its font requests go to the fake, and
      // the page is checked again with them.
      font_route = std::make_unique<FontRoute>(ctx.browser, endpoints::base(endpoints::Key::google_fonts_css));
      items = core::block_on(tools::call_tool(tools::tool_table(), "check",
                                              Json{{"page", page}, {"width", 1440}}, ctx));
    }
    ++checked;
    const std::string text = items.at(0).at("text").get<std::string>();
    EXPECT_EQ(text, page + ": no issues found at 1440px.") << system.name;

    Json used = core::block_on(render::evaluate(
        ctx.browser, std::string("(") + kFamiliesInUse + ")(" + json::compact(Json(declared)) + ")"));
    for (const Json& f : used) in_use.insert(f.get<std::string>());
    Json scripts = core::block_on(render::evaluate(
        ctx.browser, "Array.from(document.scripts, (s) => s.getAttribute('src') || '').filter((s) => s.includes('morvane-kit/'))"));
    for (const Json& s : scripts) kit_scripts.insert(fs::path(s.get<std::string>()).filename().string());

    if (page == "index.html") {
      Json clip = core::block_on(render::full_page_clip(ctx.browser));
      std::string png = core::block_on(render::capture_screenshot(
          ctx.browser, {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}}));
      std::string name = system.key.data();
      std::ofstream(artifacts / ("builtin-" + name + "-overview-type.png"), std::ios::binary) << png;
      EXPECT_EQ(png.rfind("\x89PNG", 0), 0u) << system.name;
    }
  }
  for (const auto& family : declared) {
    EXPECT_TRUE(in_use.count(family)) << system.name << " never sets text in a loaded " << family;
  }

  EXPECT_EQ(checked, expected.pages);
  // The starter kit's pieces are checked with the pages that use them.
  EXPECT_EQ(kit_scripts, expected.kit_scripts);
  // Every family of the theme was asked of the fake, and its faces were sent.
  std::set<std::string> asked;
  for (const auto& f : fonts.families_asked()) asked.insert(f);
  for (const auto& family : expected.families) EXPECT_TRUE(asked.count(family)) << family;
  EXPECT_GT(fonts.files_served(), 0);
  ASSERT_TRUE(font_route);
  EXPECT_GT(font_route->routed(), 0);
  tools::close_browser(ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, BuiltinPages,
    ::testing::Values(
        SystemAtDesktop{"ledger", 17, {"deck.js", "image-slot.js"}, {"Instrument Sans", "Geist Mono"}},
        SystemAtDesktop{"signal", 17, {"deck.js", "image-slot.js"}, {"Geist", "Geist Mono"}},
        SystemAtDesktop{"harvest", 17, {"canvas.js", "deck.js", "frames.js", "image-slot.js"}, {"Gloock", "Hanken Grotesk"}},
        SystemAtDesktop{"gazette", 18, {"deck.js", "image-slot.js"},
                        {"Bodoni Moda", "Source Serif 4", "Schibsted Grotesk", "IBM Plex Mono"}},
        SystemAtDesktop{"civic", 17, {"canvas.js", "deck.js", "frames.js", "image-slot.js"},
                        {"Atkinson Hyperlegible Next", "Atkinson Hyperlegible Mono"}},
        SystemAtDesktop{"poster", 18, {"canvas.js", "deck.js", "image-slot.js"}, {"Archivo", "IBM Plex Mono"}}),
    [](const auto& info) { return std::string(info.param.key); });

// The spacing steps a system's guide and its theme sheet name are the ones its tokens set. Where
// the guide keeps to the 4 px grid every step is a multiple of 4; a system whose steps leave the
// grid says in its guide that they do so on purpose, so an agent copying it neither rounds them
// nor takes them for the grid the prompt asks for.
TEST(BuiltinGuides, TheSpacingStepsAreTheGuidesOnTheGridOrPlainlyOffIt) {
  struct Row {
    const char* key;
    bool on_grid;
  };
  const Row rows[] = {{"ledger", true},   {"signal", true}, {"harvest", true},
                      {"gazette", false}, {"civic", false}, {"poster", false}};
  const auto numbers = [](const std::string& text) {
    std::vector<int> out;
    const std::regex digits("[0-9]+");
    for (std::sregex_iterator it(text.begin(), text.end(), digits), end; it != end; ++it) out.push_back(std::stoi(it->str()));
    return out;
  };
  for (const Row& row : rows) {
    std::map<std::string, std::string> named;
    for (const auto& f : systems::builtin_system_files(row.key)) named.emplace(f.path, std::string(f.text));
    std::vector<int> steps;
    std::smatch m;
    for (int step = 1; step <= 10; ++step) {
      const std::regex token("--space-" + std::to_string(step) + ": ([0-9]+)px;");
      ASSERT_TRUE(std::regex_search(named["tokens.css"], m, token)) << row.key << " sets no --space-" << step;
      steps.push_back(std::stoi(m[1].str()));
    }
    ASSERT_TRUE(std::regex_search(named["DESIGN.md"], m, std::regex("Spacing steps of ([0-9, and]+) px"))) << row.key;
    EXPECT_EQ(numbers(m[1].str()), steps) << row.key << "'s guide names other spacing steps than its tokens";
    ASSERT_TRUE(std::regex_search(named["theme.html"], m, std::regex("<dt>space</dt><dd>([^<]+) px</dd>"))) << row.key;
    EXPECT_EQ(numbers(m[1].str()), steps) << row.key << "'s theme sheet names other spacing steps than its tokens";
    const bool off_grid = std::any_of(steps.begin(), steps.end(), [](int px) { return px % 4 != 0; });
    EXPECT_EQ(off_grid, !row.on_grid) << row.key << " --space-1 to --space-10: " << ::testing::PrintToString(steps);
    const bool says_so = named["DESIGN.md"].find("leave the 4 px grid on purpose") != std::string::npos;
    EXPECT_EQ(says_so, !row.on_grid) << row.key << "'s guide on the 4 px grid";
  }
}

// Every built-in page but the fixed-size surfaces (deck stages and design canvases) opened as a
// phone and a tablet open it: mobile viewport honoured, the screen's pixel density, touch; with the
// systems' web fonts and offline, in their fallbacks. One browser per system and font state, so that each system's pages are a test of their own; each page's phone view
// is kept as a PNG artefact to be looked at.
struct SystemPages {
  std::string_view key;
  std::size_t pages;  // its pages, less the deck stage and any design canvas
};

void PrintTo(const SystemPages& system, std::ostream* out) { *out << system.key; }

class BuiltinPagesOnScreens : public ::testing::TestWithParam<SystemPages> {};

TEST_P(BuiltinPagesOnScreens, EveryPageHoldsOnAPhoneAndATablet) {
  const SystemPages& expected = GetParam();
  files::TempDir root("builtin-phone-");
  test::FakeFontsService fonts;
  ASSERT_TRUE(fonts.ready()) << "the font packages of tests/fakes are not installed (scripts/install-deps.sh)";
  auto reg = install_as_a_first_start(root.path(), fonts);
  const auto& all = systems::builtin_systems();
  auto system = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.key == expected.key; });
  ASSERT_NE(system, all.end());
  const fs::path folder = builtin_folder(*reg, *system);
  ASSERT_FALSE(folder.empty()) << system->name;
  const std::string base = mcp::start_page_server(folder);

  struct Screen {
    const char* name;
    std::uint32_t width, height;
    double scale;
  };
  const Screen screens[] = {{"phone", 390, 844, 3.0}, {"tablet", 768, 1024, 2.0}};

  const fs::path artifacts = test::morvane_binary().parent_path() / "artifacts" / "builtin-phone";
  fs::create_directories(artifacts);

  std::set<std::string> failing;
  std::size_t opened = 0;
  // Each page is opened with the web fonts served, and again offline, where every request to the
  // web-font service fails and the text is set in its stacks' fallbacks; one browser for each.
  for (const bool offline : {false, true}) {
    auto session = core::block_on(render::launch_renderer());
    FontRoute font_route(session, offline ? "" : endpoints::base(endpoints::Key::google_fonts_css));
    core::block_on(render::cdp_call(session, "Emulation.setTouchEmulationEnabled",
                                    Json{{"enabled", true}, {"maxTouchPoints", 5}}));
    const std::string fonts_state = offline ? ", offline" : "";
    for (const auto& page : pages_of(folder)) {
      const std::string source = files::read_file(folder / page).value_or("");
      if (source.find("<deck-stage") != std::string::npos || source.find("<design-canvas") != std::string::npos) continue;
      if (!offline) ++opened;
      for (const Screen& screen : screens) {
        core::block_on(render::cdp_call(session, "Emulation.setDeviceMetricsOverride",
                                        Json{{"width", screen.width},
                                             {"height", screen.height},
                                             {"deviceScaleFactor", screen.scale},
                                             {"mobile", true}}));
        const std::string url = base + page;
        core::block_on(render::cdp_call(session, "Page.navigate", Json{{"url", url}}));
        // Loaded once the document at this address has had its load event, its fonts and two
        // frames after them.
        const std::string loaded =
            "new Promise((done) => { if (document.URL !== " + json::compact(Json(url)) + ") return done(false);"
            " const settle = () => document.fonts.ready.then(() => requestAnimationFrame(() =>"
            " requestAnimationFrame(() => done(true))));"
            " if (document.readyState === 'complete') settle(); else addEventListener('load', settle); })";
        for (int attempt = 0; attempt < 200 && !core::block_on(render::evaluate(session, loaded)).get<bool>(); ++attempt) {
          core::block_on(core::pause(std::chrono::milliseconds(50)));
        }
        Json faults = core::block_on(render::evaluate(
            session, std::string("(") + kPhoneFaults + ")(" + std::to_string(screen.width) + ")"));
        for (const Json& fault : faults) {
          ADD_FAILURE() << system->name << "/" << page << " on a " << screen.name << " (" << screen.width
                        << " px" << fonts_state << "): " << fault.get<std::string>();
          failing.insert(page);
        }
        if (screen.width == 390) {
          Json clip = core::block_on(render::full_page_clip(session));
          clip["scale"] = 1.0 / screen.scale;
          std::string png = core::block_on(render::capture_screenshot(
              session, {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}}));
          std::string name = std::string(system->key) + "-" + page;
          std::replace(name.begin(), name.end(), '/', '-');
          name = name.substr(0, name.size() - 5) + (offline ? "-390-offline.png" : "-390.png");
          std::ofstream(artifacts / name, std::ios::binary) << png;
        }
      }
    }
    // Online the requests went to the fake; offline they were failed.
    EXPECT_GT(font_route.routed(), 0) << fonts_state;
  }
  EXPECT_EQ(opened, expected.pages);
  std::string list;
  for (const auto& f : failing) list += "\n  " + f;
  EXPECT_TRUE(failing.empty()) << opened - failing.size() << " of " << opened << " pages of " << system->name
                               << " hold on a phone and a tablet, with and without web fonts; failing:" << list;
}

INSTANTIATE_TEST_SUITE_P(Systems, BuiltinPagesOnScreens,
                         ::testing::Values(SystemPages{"ledger", 16}, SystemPages{"signal", 16},
                                           SystemPages{"harvest", 15}, SystemPages{"gazette", 17},
                                           SystemPages{"civic", 15}, SystemPages{"poster", 16}),
                         [](const auto& info) { return std::string(info.param.key); });

// The boards of the built-in design canvases are set in their system's own type: the first family
// of every piece of a board's text is one of the families its theme names, the canvas's own title,
// labels and notes aside.
TEST(BuiltinCanvases, EveryBoardIsSetInItsSystemsType) {
  files::TempDir root("builtin-canvas-");
  test::FakeFontsService fonts;
  ASSERT_TRUE(fonts.ready()) << "the font packages of tests/fakes are not installed (scripts/install-deps.sh)";
  auto reg = install_as_a_first_start(root.path(), fonts);
  auto session = core::block_on(render::launch_renderer());
  // The families are the ones the page asks for, loaded or not, so the service stays offline.
  FontRoute font_route(session, "");
  const char* kBoardFamilies = R"js((families) => Array.from(document.querySelectorAll('art-board'), (board) => {
    const first = (e) => getComputedStyle(e).fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '');
    const texts = Array.from(board.querySelectorAll('.ab-surface *')).filter((e) =>
      Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.nodeValue.trim() !== ''));
    const other = texts.filter((e) => !families.includes(first(e)));
    return { board: board.querySelector('.ab-label')?.textContent || '(unlabelled)', texts: texts.length,
             other: other.slice(0, 3).map((e) => e.tagName.toLowerCase() + ' in ' + first(e)), others: other.length };
  }))js";
  std::size_t canvases = 0;
  for (const auto& system : systems::builtin_systems()) {
    const fs::path folder = builtin_folder(*reg, system);
    ASSERT_FALSE(folder.empty()) << system.name;
    auto theme = json::parse(files::read_file(folder / "theme.json").value_or(""));
    ASSERT_TRUE(theme) << system.name;
    Json families = Json::array({(*theme)["heading_font"], (*theme)["body_font"], (*theme)["mono_font"]});
    for (const Json& f : (*theme)["google_fonts"]) families.push_back(f.get<std::string>().substr(0, f.get<std::string>().find(':')));
    const std::string base = mcp::start_page_server(folder);
    for (const auto& page : pages_of(folder)) {
      if (files::read_file(folder / page).value_or("").find("<design-canvas") == std::string::npos) continue;
      ++canvases;
      const std::string url = base + page;
      core::block_on(render::cdp_call(session, "Page.navigate", Json{{"url", url}}));
      const std::string ready = "document.URL === " + json::compact(Json(url)) +
                                " && document.readyState === 'complete' && !!document.querySelector('art-board .ab-surface')";
      for (int attempt = 0; attempt < 200 && !core::block_on(render::evaluate(session, ready)).get<bool>(); ++attempt) {
        core::block_on(core::pause(std::chrono::milliseconds(50)));
      }
      Json boards = core::block_on(render::evaluate(
          session, std::string("(") + kBoardFamilies + ")(" + json::compact(families) + ")"));
      EXPECT_FALSE(boards.empty()) << system.name << "/" << page;
      for (const Json& b : boards) {
        EXPECT_GT(b["texts"].get<int>(), 0) << system.name << "/" << page << " " << b["board"].get<std::string>();
        EXPECT_EQ(b["others"].get<int>(), 0) << system.name << "/" << page << " board " << b["board"].get<std::string>()
                                             << " of " << b["texts"].get<int>() << " texts, e.g. " << b["other"].dump();
      }
    }
  }
  EXPECT_EQ(canvases, 3u);
}
