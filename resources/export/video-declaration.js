// What a page says about itself as a video: its type, its length in seconds and its pixel size.
(() => {
  const content = (name) => document.querySelector('meta[name="' + name + '"]')?.getAttribute("content");
  return {
    type: content("morvane:type") ?? undefined,
    duration: parseFloat(content("morvane:duration") || "0"),
    size: content("morvane:size") || "1920x1080",
  };
})()
