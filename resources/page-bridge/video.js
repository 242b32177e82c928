// Video pages: the body is the frame (`morvane:size`, 1920x1080 by default) scaled into the
// window, and one clock drives the page's animations and its own `morvaneSeek`.
import { metaContent } from "./dom.js";
import { post } from "./messaging.js";

const doc = document;
var duration = 0, playing = false, time = 0, lastFrame = 0, clockRunning = false;

/** Reads the page's `morvane:duration`; none or a bad one is 0. */
export function readDuration() {
  duration = parseFloat(metaContent("morvane:duration") || "0");
  if (!(duration > 0)) duration = 0;
}

export function layoutVideo() {
  var size = String(metaContent("morvane:size") || "1920x1080").split("x");
  var w = parseFloat(size[0]), h = parseFloat(size[1]);
  if (!(w > 0)) w = 1920;
  if (!(h > 0)) h = 1080;
  var s = Math.min(window.innerWidth / w, window.innerHeight / h);
  var de = doc.documentElement.style;
  de.overflow = "hidden";
  de.background = "#111";
  if (!doc.body) return;
  var b = doc.body.style;
  b.width = w + "px";
  b.height = h + "px";
  b.margin = "0";
  b.position = "absolute";
  b.left = (window.innerWidth - w * s) / 2 + "px";
  b.top = (window.innerHeight - h * s) / 2 + "px";
  b.transformOrigin = "0 0";
  b.transform = "scale(" + s + ")";
  b.overflow = "hidden";
}

export function seek(t) {
  t = Number(t);
  if (!isFinite(t) || t < 0) t = 0;
  if (duration > 0 && t > duration) t = duration;
  time = t;
  if (doc.getAnimations) {
    doc.getAnimations().forEach(function (a) {
      try { a.pause(); a.currentTime = t * 1000; } catch (e) { /* finished or detached */ }
    });
  }
  if (typeof window.morvaneSeek === "function") {
    try { window.morvaneSeek(t); } catch (e) { /* the page's own failure */ }
  }
  post("video", { duration: duration, time: time, playing: playing });
}

function frame(now) {
  if (playing) {
    time += Math.max(0, now - lastFrame) / 1000;
    if (duration > 0 && time >= duration) {
      time = duration;
      playing = false;
    }
    lastFrame = now;
    seek(time);
  }
  lastFrame = now;
  requestAnimationFrame(frame);
}

export function startClock() {
  if (clockRunning) return;
  clockRunning = true;
  lastFrame = performance.now();
  requestAnimationFrame(frame);
}

export function play() {
  if (duration > 0 && time >= duration) time = 0;
  playing = true;
  lastFrame = performance.now();
  startClock();
}

export function pause() {
  playing = false;
  seek(time);
}

export function startVideo() {
  layoutVideo();
  seek(0);
  startClock();
}
