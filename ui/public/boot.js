// Applies the last light/dark choice before the first paint. A separate file, so the page's
// content security policy needs no exception for inline script.
(function () {
  var stored = null;
  try {
    stored = window.localStorage.getItem("morvane.theme");
  } catch (e) {
    stored = null;
  }
  var mode;
  if (stored === "light" || stored === "dark") {
    mode = stored;
  } else {
    var dark = false;
    try {
      dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch (e) {
      dark = false;
    }
    mode = dark ? "dark" : "light";
  }
  document.documentElement.setAttribute("data-mode", mode);
})();
