// Morvane starter: <deck-stage>
//
// A slide-deck stage. Every direct child that is a <section> or has the class "slide" is one
// slide of a fixed size. Inside Morvane's canvas the program plays the deck itself; opened on its
// own, the page shows one slide at a time scaled to the window, with keyboard and click
// navigation, a slide counter, and prints one slide per page at its own size.
//
//   <meta name="morvane:type" content="deck">
//   <deck-stage>
//     <section class="slide"><h1>Quarterly review</h1><aside class="notes">Open with the number.</aside></section>
//     <section class="slide">…</section>
//   </deck-stage>
//
// Attributes: width (default 1920) and height (default 1080), the slide size in CSS px.
// Keys: → ↓ Page Down Space forward; ← ↑ Page Up back; Home or R first; End last; 1–9 that
// slide. A click goes forward in the right half of the window, back in the left half.
// Speaker notes go in <aside class="notes"> inside a slide and are never shown.
(() => {
  if (customElements.get("deck-stage")) return;

  function whenParsed(run) {
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", run, { once: true });
    } else {
      run();
    }
  }

  function size(value, fallback) {
    const n = parseFloat(value);
    return Number.isFinite(n) && n > 0 ? n : fallback;
  }

  function css(w, h) {
    return `
@page { size: ${w}px ${h}px; margin: 0; }
deck-stage { display: block; }
deck-stage > .slide {
  position: relative;
  box-sizing: border-box;
  width: ${w}px;
  height: ${h}px;
  overflow: hidden;
  break-after: page;
  page-break-after: always;
}
deck-stage > .slide aside.notes { display: none; }
@media screen {
  body.deck-solo { margin: 0; height: 100vh; overflow: hidden; background: #111; }
  body.deck-solo deck-stage { position: fixed; inset: 0; }
  body.deck-solo deck-stage > .slide {
    position: absolute;
    left: 50%;
    top: 50%;
    margin: ${-h / 2}px 0 0 ${-w / 2}px;
    transform-origin: center center;
  }
  /* Only the slides that aren't current are hidden: the current one keeps the page's own layout
     (a grid with its gaps, a flex row), as it has in print and on the canvas. */
  body.deck-solo deck-stage > .slide:not(.on) { display: none; }
  .deck-count {
    position: fixed;
    left: 50%;
    bottom: 20px;
    z-index: 10;
    transform: translateX(-50%);
    padding: 6px 14px;
    border-radius: 999px;
    background: rgba(0, 0, 0, 0.62);
    color: #fff;
    font: 500 13px/1.2 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
    font-variant-numeric: tabular-nums;
    opacity: 0;
    transition: opacity 0.2s;
    pointer-events: none;
  }
  body.deck-solo:hover .deck-count { opacity: 1; }
}
@media print {
  .deck-count { display: none; }
  /* The screen fit scales each slide to the window; on paper every slide is its own size. */
  deck-stage > .slide { transform: none !important; }
}
`;
  }

  // Inside the program's canvas its own deck player takes over; the stage only adds its style.
  function inProgramCanvas() {
    return Array.from(document.scripts).some((s) =>
      (s.getAttribute("src") || "").includes("__morvane/bridge.js"),
    );
  }

  const FORWARD = new Set(["ArrowRight", "ArrowDown", "PageDown", " ", "Spacebar"]);
  const BACK = new Set(["ArrowLeft", "ArrowUp", "PageUp"]);

  class DeckStage extends HTMLElement {
    connectedCallback() {
      if (this._started) return;
      this._started = true;
      whenParsed(() => this._setUp());
    }

    _setUp() {
      const w = size(this.getAttribute("width"), 1920);
      const h = size(this.getAttribute("height"), 1080);
      const style = document.createElement("style");
      style.setAttribute("data-morvane-starter", "deck");
      style.textContent = css(w, h);
      (document.head || document.documentElement).appendChild(style);
      if (inProgramCanvas()) return;

      const slides = Array.from(this.children).filter(
        (c) => c.classList.contains("slide") || c.localName === "section",
      );
      if (slides.length === 0) return;
      for (const s of slides) s.classList.add("slide");
      this._slides = slides;
      this._w = w;
      this._h = h;

      document.body.classList.add("deck-solo");
      const counter = document.createElement("div");
      counter.className = "deck-count";
      counter.setAttribute("data-morvane-starter", "");
      counter.setAttribute("aria-live", "polite");
      document.body.appendChild(counter);
      this._counter = counter;

      const fragment = location.hash.slice(1);
      const start = /^\d+$/.test(fragment) ? Number(fragment) : 1;

      this._layout();
      this.show(start);
      window.addEventListener("resize", () => this._layout());
      document.addEventListener("keydown", (e) => this._key(e));
      document.addEventListener("click", (e) => this._click(e));
    }

    get current() {
      return this._current || 1;
    }

    // Shows slide n (1-based, clamped to the deck) and puts its number in the address.
    show(n) {
      if (!this._slides) return;
      const count = this._slides.length;
      const target = Math.min(Math.max(Math.round(n) || 1, 1), count);
      this._current = target;
      this._slides.forEach((s, i) => s.classList.toggle("on", i === target - 1));
      this._counter.textContent = `${target} / ${count}`;
      history.replaceState(history.state, "", `#${target}`);
    }

    _layout() {
      const scale = Math.min(window.innerWidth / this._w, window.innerHeight / this._h);
      for (const s of this._slides) s.style.transform = `scale(${scale})`;
    }

    _key(e) {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target;
      if (t && t.closest && t.closest("input, textarea, select, [contenteditable]")) return;
      const count = this._slides.length;
      let next = null;
      if (FORWARD.has(e.key)) next = this.current + 1;
      else if (BACK.has(e.key)) next = this.current - 1;
      else if (e.key === "Home" || e.key === "r" || e.key === "R") next = 1;
      else if (e.key === "End") next = count;
      else if (/^[1-9]$/.test(e.key)) next = Number(e.key);
      if (next === null) return;
      e.preventDefault();
      this.show(next);
    }

    _click(e) {
      if (e.button !== 0) return;
      const t = e.target;
      if (t && t.closest && t.closest("a, button, input, select, textarea")) return;
      this.show(e.clientX >= window.innerWidth / 2 ? this.current + 1 : this.current - 1);
    }
  }

  customElements.define("deck-stage", DeckStage);
})();
