// Runs inside the interface page in the desktop window: a WebGL canvas and a 2D canvas on the page
// draw and read back what they drew, as a design's canvases do in the project view's frames.
const gl = Object.assign(document.createElement("canvas"), { width: 32, height: 32 });
const flat = Object.assign(document.createElement("canvas"), { width: 32, height: 32 });
document.body.append(gl, flat);
const out = {};
const context = gl.getContext("webgl");
out.webgl = !!context;
if (context) {
  context.clearColor(1, 0, 0, 1);
  context.clear(context.COLOR_BUFFER_BIT);
  const pixel = new Uint8Array(4);
  context.readPixels(16, 16, 1, 1, context.RGBA, context.UNSIGNED_BYTE, pixel);
  out.webglPixel = [...pixel];
}
const c2 = flat.getContext("2d");
c2.fillStyle = "#00ff00";
c2.fillRect(0, 0, 32, 32);
out.flatPixel = [...c2.getImageData(16, 16, 1, 1).data];
return out;
