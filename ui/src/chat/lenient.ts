// Reads one string field out of JSON that is still arriving (a tool's input streamed in pieces):
// the value runs to its closing quote or to the end of the text, and an escape cut in half at the
// end is dropped. Answers undefined when the key or its value's opening quote isn't there yet.
export function lenientField(text: string, key: string): string | undefined {
  const k = text.indexOf(JSON.stringify(key));
  if (k < 0) return undefined;
  const colon = text.indexOf(":", k + key.length + 2);
  if (colon < 0) return undefined;
  const open = text.indexOf('"', colon + 1);
  if (open < 0) return undefined;
  let i = open + 1;
  while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
  let frag = text.slice(open + 1, Math.min(i, text.length));
  // An unfinished escape at the end: an odd run of backslashes, maybe followed by "u" and up to
  // three hex digits.
  const tail = /(\\+)(u[0-9a-fA-F]{0,3})?$/.exec(frag);
  if (tail && tail[1].length % 2 === 1) frag = frag.slice(0, frag.length - tail[0].length + tail[1].length - 1);
  try {
    return JSON.parse('"' + frag + '"') as string;
  } catch {
    return undefined;
  }
}
