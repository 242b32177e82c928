// Morvane starter: <device-frame>
//
// A realistic device or window around a screen: iPhone, Android phone, iPad, watch, a browser
// window with an address bar, or a desktop window with a title bar. The page's own content stays
// in the light DOM and fills the screen; pad it by var(--safe-top) and var(--safe-bottom) so it
// clears the status bar, the island and the home indicator.
//
//   <device-frame kind="iphone" time="9:41">
//     <main style="padding: var(--safe-top) 20px var(--safe-bottom)">…</main>
//   </device-frame>
//
// Attributes: kind (iphone 402×874, android 412×915, ipad 834×1194, watch 205×251, browser
//   1280×800 page area, desktop 1440×900; anything else is an iPhone), time (status bar clock,
//   default 9:41), url (browser address), title (desktop window title), dark (white status bar
//   for dark screens). Override the size with style="--screen-w: 390px; --screen-h: 844px".
(() => {
  if (customElements.get("device-frame")) return;

  const KINDS = {
    iphone: { w: 402, h: 874, top: 54, bottom: 34 },
    android: { w: 412, h: 915, top: 36, bottom: 24 },
    ipad: { w: 834, h: 1194, top: 32, bottom: 20 },
    watch: { w: 205, h: 251, top: 0, bottom: 0 },
    browser: { w: 1280, h: 800, top: 0, bottom: 0 },
    desktop: { w: 1440, h: 900, top: 0, bottom: 0 },
  };
  const WITH_STATUS_BAR = new Set(["iphone", "android", "ipad"]);

  const ICONS = `
<svg class="i" viewBox="0 0 18 12" width="18" height="12" aria-hidden="true"><rect x="0" y="8" width="3" height="4" rx="0.8"/><rect x="5" y="5.5" width="3" height="6.5" rx="0.8"/><rect x="10" y="3" width="3" height="9" rx="0.8"/><rect x="15" y="0" width="3" height="12" rx="0.8"/></svg>
<svg class="i" viewBox="0 0 16 12" width="16" height="12" aria-hidden="true"><path d="M8 2.2c2.4 0 4.6.9 6.3 2.5l1.2-1.3A10.6 10.6 0 0 0 8 .4 10.6 10.6 0 0 0 .5 3.4l1.2 1.3A8.8 8.8 0 0 1 8 2.2Zm0 3.6c1.4 0 2.7.5 3.7 1.4l1.2-1.3A7.3 7.3 0 0 0 8 4a7.3 7.3 0 0 0-4.9 1.9l1.2 1.3c1-.9 2.3-1.4 3.7-1.4Zm0 3.5c-.6 0-1.1.2-1.5.6L8 11.6l1.5-1.7c-.4-.4-.9-.6-1.5-.6Z"/></svg>
<svg class="i" viewBox="0 0 27 13" width="27" height="13" aria-hidden="true"><rect x="0.5" y="0.5" width="23" height="12" rx="3.5" fill="none" stroke="currentColor" opacity="0.4"/><rect x="2.5" y="2.5" width="19" height="8" rx="2"/><path d="M25 4.5v4c.8-.3 1.4-1.1 1.4-2s-.6-1.7-1.4-2Z" opacity="0.45"/></svg>`;

  const CSS = `
:host { display: inline-block; vertical-align: top; --fg: #000; }
:host([dark]) { --fg: #fff; }
.device { position: relative; box-sizing: content-box; width: var(--screen-w); }
.screen {
  position: relative;
  width: var(--screen-w);
  height: var(--screen-h);
  overflow: hidden;
  background: var(--screen-bg, #fff);
}
slot { display: block; width: 100%; height: 100%; }
.status {
  position: absolute; inset: 0 0 auto 0; z-index: 3;
  display: flex; align-items: center; justify-content: space-between;
  box-sizing: border-box; padding: 0 28px 0 34px;
  color: var(--fg); pointer-events: none;
  font: 600 16px/1 system-ui, -apple-system, "SF Pro Text", Roboto, sans-serif;
}
.status .icons { display: flex; align-items: center; gap: 6px; }
.status .i { fill: currentColor; display: block; }
.kind-iphone { padding: 12px; border-radius: 68px; background: #1d1d1f; }
.kind-iphone .screen { border-radius: 56px; }
.kind-iphone .status { height: 54px; padding-top: 6px; }
.kind-iphone .island {
  position: absolute; top: 11px; left: 50%; z-index: 4;
  width: 124px; height: 37px; margin-left: -62px;
  border-radius: 20px; background: #000;
}
.kind-iphone .home {
  position: absolute; bottom: 8px; left: 50%; z-index: 4;
  width: 140px; height: 5px; margin-left: -70px;
  border-radius: 3px; background: var(--fg); opacity: 0.85;
}
.kind-android { padding: 10px; border-radius: 44px; background: #202124; }
.kind-android .screen { border-radius: 34px; }
.kind-android .status { height: 36px; padding: 0 22px; font-size: 14px; font-weight: 500; }
.kind-android .camera {
  position: absolute; top: 10px; left: 50%; z-index: 4;
  width: 14px; height: 14px; margin-left: -7px;
  border-radius: 50%; background: #000;
}
.kind-android .home {
  position: absolute; bottom: 8px; left: 50%; z-index: 4;
  width: 108px; height: 4px; margin-left: -54px;
  border-radius: 2px; background: var(--fg); opacity: 0.7;
}
.kind-ipad { padding: 20px; border-radius: 40px; background: #1d1d1f; }
.kind-ipad .screen { border-radius: 22px; }
.kind-ipad .status { height: 32px; padding: 0 24px; font-size: 14px; }
.kind-watch { padding: 14px; border-radius: 58px; background: #2c2c2e; }
.kind-watch .screen { border-radius: 44px; background: var(--screen-bg, #000); }
.kind-watch .crown {
  position: absolute; top: 50%; right: -8px;
  width: 10px; height: 46px; margin-top: -23px;
  border-radius: 4px; background: #3a3a3c;
}
.window {
  overflow: hidden; border-radius: 12px; background: #fff;
  box-shadow: 0 0 0 1px rgba(0, 0, 0, 0.12), 0 24px 60px rgba(0, 0, 0, 0.18);
}
.bar {
  position: relative; display: flex; align-items: center; box-sizing: border-box;
  padding: 0 14px; background: #f3f3f1; border-bottom: 1px solid rgba(0, 0, 0, 0.08);
  font: 500 13px/1 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: #4a4a48;
}
.kind-browser .bar { height: 44px; }
.kind-desktop .bar { height: 32px; background: #ececea; }
.dots { display: flex; gap: 8px; flex: none; }
.dots i { display: block; width: 12px; height: 12px; border-radius: 50%; }
.dots i:nth-child(1) { background: #ff5f57; }
.dots i:nth-child(2) { background: #febc2e; }
.dots i:nth-child(3) { background: #28c840; }
.address {
  position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%);
  width: min(560px, 60%); box-sizing: border-box; padding: 7px 14px;
  border-radius: 8px; background: #fff; border: 1px solid rgba(0, 0, 0, 0.08);
  text-align: center; white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
}
.title {
  position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%);
  max-width: 60%; white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
}
`;

  function part(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  class DeviceFrame extends HTMLElement {
    connectedCallback() {
      if (this._started) return;
      this._started = true;
      const requested = this.getAttribute("kind");
      const kind = Object.prototype.hasOwnProperty.call(KINDS, requested) ? requested : "iphone";
      const size = KINDS[kind];
      // A size set in the element's own style (by the page or an artboard) wins.
      if (!this.style.getPropertyValue("--screen-w")) this.style.setProperty("--screen-w", `${size.w}px`);
      if (!this.style.getPropertyValue("--screen-h")) this.style.setProperty("--screen-h", `${size.h}px`);
      this.style.setProperty("--safe-top", `${size.top}px`);
      this.style.setProperty("--safe-bottom", `${size.bottom}px`);

      const root = this.attachShadow({ mode: "open" });
      const style = document.createElement("style");
      style.textContent = CSS;
      root.appendChild(style);

      const device = part("div", `device kind-${kind}`);
      device.setAttribute("part", "device");
      const screen = part("div", "screen");
      screen.setAttribute("part", "screen");

      if (kind === "browser" || kind === "desktop") {
        device.classList.add("window");
        const bar = part("div", "bar");
        const dots = part("div", "dots");
        for (let i = 0; i < 3; i++) dots.appendChild(document.createElement("i"));
        bar.appendChild(dots);
        if (kind === "browser") {
          bar.appendChild(part("div", "address", this.getAttribute("url") || "example.com"));
        } else {
          bar.appendChild(part("div", "title", this.getAttribute("title") || ""));
        }
        device.appendChild(bar);
      }

      if (WITH_STATUS_BAR.has(kind)) {
        const status = part("div", "status");
        status.appendChild(part("span", "time", this.getAttribute("time") || "9:41"));
        const icons = part("span", "icons");
        icons.innerHTML = ICONS;
        status.appendChild(icons);
        screen.appendChild(status);
      }
      screen.appendChild(document.createElement("slot"));
      if (kind === "iphone") {
        screen.appendChild(part("div", "island"));
        screen.appendChild(part("div", "home"));
      } else if (kind === "android") {
        screen.appendChild(part("div", "camera"));
        screen.appendChild(part("div", "home"));
      }
      device.appendChild(screen);
      if (kind === "watch") device.appendChild(part("div", "crown"));
      root.appendChild(device);
    }
  }

  customElements.define("device-frame", DeviceFrame);
})();
