// Makes every text of the page invisible without changing the layout, so the slide pictures show
// the design without its words (the words are laid over them as editable text).
(() => {
  const style = document.createElement("style");
  style.id = "morvane-no-text";
  style.textContent =
    "*{color:transparent!important;-webkit-text-fill-color:transparent!important;text-shadow:none!important;caret-color:transparent!important}";
  document.head.appendChild(style);
  return true;
})()
