// Deck pages: every `.slide` is a 1920×1080 slide scaled to the frame, one shown at a time.
import { post } from "./messaging.js";

const doc = document;
var slides = [], slideIndex = 0;

export function hasSlides() { return slides.length > 0; }

export function layoutDeck() {
  if (!slides.length) return;
  var s = Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
  var left = (window.innerWidth - 1920 * s) / 2, top = (window.innerHeight - 1080 * s) / 2;
  for (var i = 0; i < slides.length; i++) {
    var st = slides[i].style;
    st.position = "absolute";
    st.left = left + "px";
    st.top = top + "px";
    st.width = "1920px";
    st.height = "1080px";
    st.transformOrigin = "0 0";
    st.transform = "scale(" + s + ")";
    st.display = i === slideIndex ? "" : "none";
  }
  post("deck", { count: slides.length, current: slideIndex });
}

export function goSlide(n) {
  if (!slides.length) return;
  n = Math.floor(Number(n));
  if (!isFinite(n)) n = slideIndex;
  slideIndex = Math.max(0, Math.min(slides.length - 1, n));
  layoutDeck();
}

/** Moves by `step` slides (the deck's own arrow keys). */
export function stepSlide(step) { goSlide(slideIndex + step); }

export function startDeck() {
  slides = Array.prototype.slice.call(doc.querySelectorAll(".slide"));
  doc.documentElement.style.overflow = "hidden";
  doc.documentElement.style.background = "#1b1b1b";
  if (doc.body) doc.body.style.margin = "0";
  layoutDeck();
}
