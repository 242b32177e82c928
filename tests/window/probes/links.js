// A link with target "_blank" goes to the system's default program; the main frame never leaves
// the interface.
const a = document.createElement("a");
a.href = "http://127.0.0.1:__PORT__/opened?from=blank";
a.target = "_blank";
a.textContent = "open";
document.body.appendChild(a);
a.click();
// A link the page handles itself is left alone.
const handled = document.createElement("a");
handled.href = "http://127.0.0.1:__PORT__/handled";
handled.target = "_blank";
handled.addEventListener("click", (e) => e.preventDefault());
document.body.appendChild(handled);
handled.click();
await new Promise((r) => setTimeout(r, 1500));
const before = location.href;
location.href = "http://127.0.0.1:__PORT__/away";
await new Promise((r) => setTimeout(r, 1500));
return { before, after: location.href };
