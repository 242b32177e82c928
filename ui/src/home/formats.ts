// The built-in formats a new design can start from, and the tips under them.
import type { IconName } from "../lib/ui/icons";
export interface Format {
  id: string;
  label: string;
  prefix: string;
  /** Its line icon in the interface's icon set. */
  icon: IconName;
}

export const FORMATS: Format[] = [
  { id: "blank", label: "Blank", prefix: "", icon: "blank" },
  { id: "mobile", label: "Mobile app design", prefix: "Design a mobile app for ", icon: "mobile" },
  { id: "slides", label: "Slides", prefix: "Make a pitch deck for ", icon: "slides" },
  { id: "document", label: "Document", prefix: "Draft a one-page ", icon: "document" },
  { id: "wireframe", label: "Wireframe", prefix: "Sketch a wireframe for ", icon: "wireframe" },
  { id: "animation", label: "Animation", prefix: "Animate ", icon: "animation" },
  { id: "mockups", label: "UI mockups", prefix: "Mock up the screens for ", icon: "mockups" },
  { id: "resume", label: "Résumé", prefix: "Design a résumé for ", icon: "resume" },
  { id: "3d", label: "3D object", prefix: "Model a 3D ", icon: "3d" },
  { id: "research", label: "Research", prefix: "Research and write up ", icon: "research" },
  { id: "email", label: "HTML email", prefix: "Design an HTML email for ", icon: "email" },
  { id: "palette", label: "Color + type pairing", prefix: "Pair colors and type for ", icon: "palette" },
  { id: "diagram", label: "Diagram", prefix: "Diagram ", icon: "diagram" },
  { id: "flier", label: "Flier", prefix: "Design a flier for ", icon: "flier" },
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
