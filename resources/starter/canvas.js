// Morvane starter: <design-canvas>, <art-board>
//
// A presentation canvas for showing several screens, states or directions side by side, the way
// a designer pins work to a wall: a titled canvas holding numbered, labelled artboards, each
// optionally inside a device frame (load frames.js before this script for the frames).
//
//   <design-canvas title="Kepler · Today" description="Rain-first home screen.">
//     <art-board label="01 · Today" frame="iphone" note="Default state.">…</art-board>
//     <art-board label="02 · Settings" width="1280" height="800">…</art-board>
//   </design-canvas>
//
// <design-canvas>: title, description, background (sets --canvas-bg), gap (px, sets --dc-gap).
// <art-board>: label, width, height, frame (iphone, android, ipad, watch, browser, desktop or
//   none), background (sets --ab-bg), note, and time, url, dark, title for the frame.
//   Width defaults to the frame's screen width, else 1280; height to the frame's screen height,
//   else the board hugs its content. Boards with a fixed size clip what doesn't fit.
(() => {
  if (customElements.get("design-canvas")) return;

  // Screen sizes of the device kinds, shared with frames.js.
  const SCREENS = {
    iphone: [402, 874],
    android: [412, 915],
    ipad: [834, 1194],
    watch: [205, 251],
    browser: [1280, 800],
    desktop: [1440, 900],
  };
  const FRAME_ATTRIBUTES = ["time", "url", "dark", "title"];
  // Boards get device frames only when frames.js ran before this script, as the guide asks; a
  // page that loads it later (or not at all) shows its boards' content in plain surfaces.
  const FRAMES_LOADED = !!customElements.get("device-frame");

  // The canvas sets no font of its own: boards inherit the page's type (a design system's body
  // face), and only the canvas's title row and the boards' notes are set in the kit's type.
  const CSS = `
design-canvas {
  display: block;
  box-sizing: border-box;
  min-height: 100vh;
  padding: 56px 56px 96px;
  background: var(--canvas-bg, #ecebe6);
  color: #1f1e1b;
}
design-canvas > .dc-head {
  margin: 0 0 40px;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
}
design-canvas > .dc-head h1 {
  margin: 0;
  font-size: 28px;
  font-weight: 600;
  line-height: 1.2;
  letter-spacing: -0.01em;
}
design-canvas > .dc-head p {
  margin: 8px 0 0;
  max-width: 640px;
  font-size: 14px;
  line-height: 1.5;
  color: rgba(31, 30, 27, 0.72);
}
design-canvas > .dc-board {
  display: flex;
  flex-wrap: wrap;
  align-items: flex-start;
  gap: var(--dc-gap, 48px);
}
art-board {
  display: flex;
  flex-direction: column;
  flex: none;
  gap: 12px;
}
art-board > .ab-label {
  font: 500 11px/1.3 ui-monospace, "SF Mono", Menlo, Consolas, monospace;
  letter-spacing: 0.08em;
  text-transform: uppercase;
  color: rgba(31, 30, 27, 0.72);
}
art-board > .ab-surface {
  position: relative;
  box-sizing: border-box;
  width: var(--ab-w, 1280px);
  height: var(--ab-h, auto);
  overflow: hidden;
  background: var(--ab-bg, #fff);
  border-radius: 4px;
  box-shadow: 0 1px 2px rgba(0, 0, 0, 0.06), 0 8px 28px rgba(0, 0, 0, 0.08);
}
art-board > .ab-surface[data-device] {
  width: auto;
  height: auto;
  overflow: visible;
  background: none;
  border-radius: 0;
  box-shadow: none;
}
art-board > .ab-note {
  max-width: var(--ab-w, 1280px);
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  font-size: 12.5px;
  line-height: 1.45;
  color: rgba(31, 30, 27, 0.72);
}
`;

  function addStyle() {
    if (document.querySelector('style[data-morvane-starter="canvas"]')) return;
    const style = document.createElement("style");
    style.setAttribute("data-morvane-starter", "canvas");
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  // Scripts in the head connect the elements before their children are parsed, so set-up waits
  // for the parsed document when it is still loading.
  function whenParsed(run) {
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", run, { once: true });
    } else {
      run();
    }
  }

  function generated(tag, className) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    el.setAttribute("data-morvane-starter", "");
    return el;
  }

  function pixels(value) {
    const n = parseFloat(value);
    return Number.isFinite(n) && n > 0 ? n : null;
  }

  class DesignCanvas extends HTMLElement {
    connectedCallback() {
      if (this._started) return;
      this._started = true;
      addStyle();
      whenParsed(() => this._setUp());
    }

    _setUp() {
      const background = this.getAttribute("background");
      if (background) this.style.setProperty("--canvas-bg", background);
      const gap = parseFloat(this.getAttribute("gap"));
      if (Number.isFinite(gap)) this.style.setProperty("--dc-gap", `${gap}px`);

      const title = this.getAttribute("title");
      const description = this.getAttribute("description");
      if (title || description) {
        const head = generated("div", "dc-head");
        if (title) {
          const h1 = document.createElement("h1");
          h1.textContent = title;
          head.appendChild(h1);
        }
        if (description) {
          const p = document.createElement("p");
          p.textContent = description;
          head.appendChild(p);
        }
        this.insertBefore(head, this.firstChild);
      }

      // Boards move into one container at the end; notes and section headings stay above it.
      const board = generated("div", "dc-board");
      for (const child of Array.from(this.children)) {
        if (child.localName === "art-board") board.appendChild(child);
      }
      this.appendChild(board);
    }
  }

  class ArtBoard extends HTMLElement {
    connectedCallback() {
      if (this._started) return;
      this._started = true;
      addStyle();
      whenParsed(() => this._setUp());
    }

    _setUp() {
      const frame = (this.getAttribute("frame") || "").trim();
      const framed = frame !== "" && frame !== "none";
      // device-frame shows an iPhone for a kind it doesn't know; the board is sized to match.
      const screen = framed ? SCREENS[frame] || SCREENS.iphone : null;
      const width = pixels(this.getAttribute("width")) ?? (screen ? screen[0] : 1280);
      const height = pixels(this.getAttribute("height")) ?? (screen ? screen[1] : null);
      this.style.setProperty("--ab-w", `${width}px`);
      this.style.setProperty("--ab-h", height === null ? "auto" : `${height}px`);
      const background = this.getAttribute("background");
      if (background) this.style.setProperty("--ab-bg", background);

      const surface = generated("div", "ab-surface");
      let holder = surface;
      if (framed && FRAMES_LOADED) {
        const device = document.createElement("device-frame");
        device.setAttribute("kind", frame);
        for (const name of FRAME_ATTRIBUTES) {
          if (this.hasAttribute(name)) device.setAttribute(name, this.getAttribute(name));
        }
        device.style.setProperty("--screen-w", `${width}px`);
        if (height !== null) device.style.setProperty("--screen-h", `${height}px`);
        if (background) device.style.setProperty("--screen-bg", background);
        surface.setAttribute("data-device", "");
        surface.appendChild(device);
        holder = device;
      }
      while (this.firstChild) holder.appendChild(this.firstChild);

      const label = this.getAttribute("label");
      if (label) {
        const el = generated("div", "ab-label");
        el.textContent = label;
        this.appendChild(el);
      }
      this.appendChild(surface);
      const note = this.getAttribute("note");
      if (note) {
        const el = generated("div", "ab-note");
        el.textContent = note;
        this.appendChild(el);
      }
    }
  }

  customElements.define("design-canvas", DesignCanvas);
  customElements.define("art-board", ArtBoard);
})();
