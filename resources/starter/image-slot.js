// Morvane starter: <image-slot>
//
// A place for a photo or an illustration. With src it shows the image, cropped or fitted, with
// an optional credit; without src it shows a labelled placeholder that follows the design
// system's colours. Dropping an image file on the slot shows it at once and hands the file to
// Morvane's canvas, which saves it into the project and writes its path into src.
//
//   <image-slot label="Barista pouring latte art" ratio="4/5" radius="16"
//               src="https://…" credit="Ona Vell" credit-href="https://…"></image-slot>
//
// Attributes: src, label (what the image shows), ratio (e.g. 16/9), fit (cover or contain),
//   position (object position), radius (px when only digits), credit, credit-href, tone
//   (placeholder tint, any CSS colour). Without ratio the slot fills its parent, so give the
//   parent a size.
(() => {
  if (customElements.get("image-slot")) return;

  const ATTRIBUTES = ["src", "label", "ratio", "fit", "position", "radius", "credit", "credit-href", "tone"];

  const CSS = `
:host {
  display: block;
  position: relative;
  box-sizing: border-box;
  overflow: hidden;
  border-radius: var(--slot-radius, 0);
}
:host(.over) { outline: 2px dashed currentColor; outline-offset: -4px; }
.wrap { position: absolute; inset: 0; container-type: inline-size; }
img {
  display: block;
  width: 100%;
  height: 100%;
  object-fit: var(--slot-fit, cover);
  object-position: var(--slot-pos, center);
}
.credit {
  position: absolute;
  right: 8px;
  bottom: 8px;
  max-width: calc(100% - 16px);
  padding: 3px 8px;
  border-radius: 4px;
  background: rgba(0, 0, 0, 0.62);
  color: #fff;
  font: 500 11px/1.4 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  text-decoration: none;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}
.credit:hover { background: rgba(0, 0, 0, 0.8); }
.ph {
  position: absolute;
  inset: 0;
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  gap: 8px;
  padding: 12px;
  box-sizing: border-box;
  text-align: center;
  background:
    repeating-linear-gradient(135deg, rgba(127, 127, 127, 0.07) 0 1px, transparent 1px 11px),
    color-mix(in srgb, var(--slot-tone, #8a8a8a) 16%, var(--slot-ground, var(--color-surface, #ecedec)));
  color: color-mix(in srgb, var(--slot-tone, #8a8a8a) 55%, var(--slot-ink, var(--color-text, #222)));
  font: 500 13px/1.35 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
}
.ph svg { width: 28px; height: 28px; flex: none; opacity: 0.8; }
.t { max-width: 100%; overflow: hidden; text-overflow: ellipsis; }
@container (max-width: 120px) { .t { display: none; } }
`;

  const ICON = `<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="3" y="4" width="18" height="16" rx="2.5"/><circle cx="9" cy="10" r="1.8"/><path d="m21 16-5-5-8.5 9"/></svg>`;

  function escape(text) {
    return String(text)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
  }

  class ImageSlot extends HTMLElement {
    static get observedAttributes() {
      return ATTRIBUTES;
    }

    constructor() {
      super();
      this.attachShadow({ mode: "open" });
      this._preview = null;
    }

    connectedCallback() {
      if (!this._listening) {
        this._listening = true;
        this.addEventListener("dragenter", (e) => this._dragOver(e));
        this.addEventListener("dragover", (e) => this._dragOver(e));
        this.addEventListener("dragleave", (e) => {
          if (!this.contains(e.relatedTarget)) this.classList.remove("over");
        });
        this.addEventListener("drop", (e) => this._drop(e));
      }
      this._render();
    }

    attributeChangedCallback(name) {
      // A src written back by the canvas replaces the local preview of a dropped file.
      if (name === "src") this._dropPreview();
      if (this.isConnected) this._render();
    }

    _setVar(name, value) {
      if (value) this.style.setProperty(name, value);
      else this.style.removeProperty(name);
    }

    _render() {
      const src = this.getAttribute("src") || this._preview;
      const label = this.getAttribute("label") || "";
      const ratio = (this.getAttribute("ratio") || "").trim();
      const radius = (this.getAttribute("radius") || "").trim();

      if (ratio) {
        this.style.aspectRatio = ratio;
        this.style.height = "auto";
      } else {
        this.style.aspectRatio = "";
        if (!this.style.height && this.getBoundingClientRect().height === 0) this.style.height = "100%";
      }
      this._setVar("--slot-fit", this.getAttribute("fit"));
      this._setVar("--slot-pos", this.getAttribute("position"));
      this._setVar("--slot-tone", this.getAttribute("tone"));
      this._setVar("--slot-radius", /^\d+$/.test(radius) ? `${radius}px` : radius);

      let body;
      if (src) {
        body = `<img src="${escape(src)}" alt="${escape(label)}">`;
        const credit = this.getAttribute("credit");
        if (credit) {
          const href = this.getAttribute("credit-href") || "#";
          body += `<a class="credit" href="${escape(href)}" target="_blank" rel="noopener noreferrer">${escape(credit)}</a>`;
        }
      } else {
        const text = label || "Image";
        body = `<div class="ph" title="${escape(text)}">${ICON}<span class="t">${escape(text)}</span></div>`;
      }
      this.shadowRoot.innerHTML = `<style>${CSS}</style><div class="wrap">${body}</div>`;
    }

    _dragOver(e) {
      if (!e.dataTransfer || !Array.from(e.dataTransfer.types || []).includes("Files")) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      this.classList.add("over");
    }

    _dropPreview() {
      if (this._preview) URL.revokeObjectURL(this._preview);
      this._preview = null;
    }

    _drop(e) {
      this.classList.remove("over");
      const file = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
      if (!file) return;
      e.preventDefault();
      if (!(file.type || "").startsWith("image/")) return;

      this._dropPreview();
      this._preview = URL.createObjectURL(file);
      this._render();

      const index = Array.from(document.querySelectorAll("image-slot")).indexOf(this);
      const label = this.getAttribute("label") || "";
      const reader = new FileReader();
      reader.onload = () => {
        const message = {
          morvane: true,
          type: "image-slot-drop",
          label,
          name: file.name,
          mime: file.type,
          index,
          data: reader.result,
        };
        window.parent.postMessage(message, "*");
        window.dispatchEvent(new CustomEvent("morvane:image-slot-drop", { detail: { slot: this, file } }));
      };
      reader.readAsDataURL(file);
    }
  }

  customElements.define("image-slot", ImageSlot);
})();
