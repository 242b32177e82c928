// The built-in formats a new design can start from, and the tips under them.
export interface Format {
  id: string;
  label: string;
  prefix: string;
  /** A small line icon: the path data of a 16-unit square. */
  icon: string;
}

export const FORMATS: Format[] = [
  { id: "blank", label: "Blank", prefix: "", icon: "M3 2.5h10v11H3z" },
  { id: "mobile", label: "Mobile app design", prefix: "Design a mobile app for ", icon: "M5 1.5h6v13H5zM7 12.5h2" },
  { id: "slides", label: "Slides", prefix: "Make a pitch deck for ", icon: "M1.5 3h13v8h-13zM8 11v3M5.5 14h5" },
  { id: "document", label: "Document", prefix: "Draft a one-page ", icon: "M3.5 1.5h6l3 3v10h-9zM5.5 7h5M5.5 9.5h5M5.5 12h3" },
  { id: "wireframe", label: "Wireframe", prefix: "Sketch a wireframe for ", icon: "M1.5 2.5h13v11h-13zM1.5 5.5h13M5.5 5.5v8" },
  { id: "animation", label: "Animation", prefix: "Animate ", icon: "M4 2.5l9 5.5-9 5.5z" },
  { id: "mockups", label: "UI mockups", prefix: "Mock up the screens for ", icon: "M1.5 2.5h8v7h-8zM6.5 6.5h8v7h-8z" },
  { id: "resume", label: "Résumé", prefix: "Design a résumé for ", icon: "M3.5 1.5h9v13h-9zM8 4.5a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3M5.5 10.5h5M5.5 12.5h5" },
  { id: "3d", label: "3D object", prefix: "Model a 3D ", icon: "M8 1.5l6 3.5v6l-6 3.5-6-3.5v-6zM8 8.5v6M8 8.5l6-3.5M8 8.5L2 5" },
  { id: "research", label: "Research", prefix: "Research and write up ", icon: "M7 2.5a4.5 4.5 0 1 1 0 9 4.5 4.5 0 0 1 0-9M10.5 10.5l3.5 3.5" },
  { id: "email", label: "HTML email", prefix: "Design an HTML email for ", icon: "M1.5 3.5h13v9h-13zM1.5 3.5L8 9l6.5-5.5" },
  { id: "palette", label: "Color + type pairing", prefix: "Pair colors and type for ", icon: "M5 2.5a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5M11 8.5a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5M9.5 2.5h4v4h-4z" },
  { id: "diagram", label: "Diagram", prefix: "Diagram ", icon: "M1.5 2.5h5v4h-5zM9.5 9.5h5v4h-5zM4 6.5v5h5.5" },
  { id: "flier", label: "Flier", prefix: "Design a flier for ", icon: "M3.5 1.5h9v13h-9zM3.5 8l3-2.5 6 5" },
];

/** The prompt after choosing a format: its prefix when the prompt is empty or still a prefix. */
export function promptForFormat(prompt: string, format: Format): string {
  const untouched = prompt === "" || FORMATS.some((f) => f.prefix !== "" && f.prefix === prompt);
  return untouched ? format.prefix : prompt;
}

export const TIPS: [string, string][] = [
  ["Say who it's for", "A page for first-time visitors reads differently from one for regulars. Name the audience."],
  ["Give the one job", "What should someone do after seeing it? Sign up, call, buy, understand."],
  ["Bring real content", "Paste the real copy, prices and names. Placeholder text makes placeholder design."],
  ["Show what you like", "Drop screenshots of designs you admire and say what you like about them."],
  ["Pick a design system", "Your brand's colours, type and components keep every page consistent."],
  ["Start small, then widen", "Get the first screen right, then ask for the rest of the pages."],
  ["Point at things", "On the canvas, select an element or leave a comment to change just that part."],
  ["Ask for variants", "Ask for two or three directions when you're not sure yet, then keep the best."],
];
