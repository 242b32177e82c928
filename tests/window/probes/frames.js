// A page from a loopback server in a frame of the interface tries to reach the command channel.
const report = new Promise((resolve) => {
  window.addEventListener("message", (e) => {
    if (e.data && e.data.frameReport) resolve(e.data.frameReport);
  });
});
const frame = document.createElement("iframe");
frame.src = "http://127.0.0.1:__PORT__/frame.html";
document.body.appendChild(frame);
const timeout = new Promise((r) => setTimeout(() => r({ timedOut: true }), 15000));
return await Promise.race([report, timeout]);
