// The interface's one set of line icons: path data on a 24-unit square, drawn to be stroked with
// round caps and joins in the current text colour (Icon.svelte does the drawing). A few icons are
// solid shapes; they are listed in FILLED and drawn filled instead of stroked.

export const ICONS = {
  // Actions and marks
  close: "M6 6l12 12M18 6L6 18",
  check: "M5 12.5l4.5 4.5L19 7.5",
  plus: "M12 5v14M5 12h14",
  minus: "M5 12h14",
  more: "M5.5 11a1 1 0 1 1 0 2 1 1 0 0 1 0-2M12 11a1 1 0 1 1 0 2 1 1 0 0 1 0-2M18.5 11a1 1 0 1 1 0 2 1 1 0 0 1 0-2",
  warning: "M12 3.5l9.5 16.5h-19zM12 10v4M12 16.75a.75.75 0 1 1 0 1.5.75.75 0 0 1 0-1.5",
  bolt: "M13.5 2.5L5 13.5h6.5L10.5 21.5 19 10.5h-6.5z",
  star: "M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z",
  "star-filled": "M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z",
  external: "M14 4.5h5.5V10M19.5 4.5L11 13M18 14v5.5H4.5V6H10",
  undo: "M9 14.5L4.5 10 9 5.5M4.5 10h10a5 5 0 0 1 0 10H11",
  reload: "M19.5 12a7.5 7.5 0 1 1-2.2-5.3M19.5 4.5v4h-4",
  "arrow-up": "M12 19.5V5M6 11l6-6 6 6",
  "arrow-left": "M19 12H5M11 6l-6 6 6 6",
  stop: "M7 7h10v10H7z",
  play: "M8 5.5l11 6.5-11 6.5z",
  pause: "M8 5.5h2.5v13H8zM13.5 5.5H16v13h-2.5z",
  "chevron-down": "M6.5 9.5l5.5 5.5 5.5-5.5",
  "chevron-right": "M9.5 6.5l5.5 5.5-5.5 5.5",
  "chevron-left": "M14.5 6.5L9 12l5.5 5.5",
  pages: "M4 4h6.5v6.5H4zM13.5 4H20v6.5h-6.5zM4 13.5h6.5V20H4zM13.5 13.5H20V20h-6.5z",
  list: "M4 6.5h16M4 12h16M4 17.5h16",
  grid: "M4 4h6.5v6.5H4zM13.5 4H20v6.5h-6.5zM4 13.5h6.5V20H4zM13.5 13.5H20V20h-6.5z",
  branch: "M7 7v10M7 3a2 2 0 1 1 0 4 2 2 0 0 1 0-4M7 17a2 2 0 1 1 0 4 2 2 0 0 1 0-4M17 5a2 2 0 1 1 0 4 2 2 0 0 1 0-4M17 9c0 4.5-4 5-10 8",
  folder: "M3.5 6h5.5l2 2.5h9.5v10H3.5z",
  file: "M6 3h8l4 4v14H6zM14 3v4h4",

  // Home's rail
  home: "M4 11L12 4.5l8 6.5v9h-5.5v-5.5h-5V20H4z",
  projects: "M3.5 6h5.5l2 2.5h9.5v10H3.5zM3.5 11h17",
  shared: "M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6M16.5 11.5a2.5 2.5 0 1 0 0-5M3.5 19.5c.7-3.3 2.8-5 5.5-5s4.8 1.7 5.5 5M16.5 14.5c2.2 0 3.7 1.5 4.2 4",
  systems: "M4 4h6.5v6.5H4zM13.5 4H20v6.5h-6.5zM4 13.5h6.5V20H4zM16.75 13.5a3.25 3.25 0 1 1 0 6.5 3.25 3.25 0 0 1 0-6.5",
  voices: "M4 5h16v10.5h-8.5L7 19.5v-4H4zM8 9.5h8M8 12h5",
  templates: "M4 4h16v16H4zM4 9h16M9.5 9v11",
  code: "M8.5 7L3.5 12l5 5M15.5 7l5 5-5 5",
  connectors: "M9 3.5V8M15 3.5V8M6.5 8h11v3.5a5.5 5.5 0 0 1-11 0zM12 17v3.5",
  settings:
    "M12 9a3 3 0 1 1 0 6 3 3 0 0 1 0-6M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1",

  // The built-in formats
  blank: "M5.5 3.5h13v17h-13z",
  mobile: "M7.5 2.5h9v19h-9zM10.5 18.5h3",
  slides: "M2.5 4.5h19v12h-19zM12 16.5V21M8.5 21h7",
  document: "M5.5 2.5h8.5l4.5 4.5v14.5h-13zM14 2.5V7h4.5M8.5 11h7M8.5 14.5h7M8.5 18h4.5",
  wireframe: "M2.5 4h19v16h-19zM2.5 8.5h19M8.5 8.5V20",
  animation: "M6.5 4l12 8-12 8z",
  mockups: "M2.5 4h12v10h-12zM9.5 10h12v10h-12z",
  resume: "M5.5 2.5h13v19h-13zM12 6.5a2.25 2.25 0 1 1 0 4.5 2.25 2.25 0 0 1 0-4.5M8.5 15h7M8.5 18h7",
  "3d": "M12 2.5l8.5 5v9L12 21.5l-8.5-5v-9zM12 12.5v9M12 12.5l8.5-5M12 12.5L3.5 7.5",
  research: "M10.5 4a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13M15.5 15.5l5 5",
  email: "M2.5 5h19v14h-19zM2.5 5.5L12 13l9.5-7.5",
  palette: "M7.5 3.5a3.75 3.75 0 1 1 0 7.5 3.75 3.75 0 0 1 0-7.5M16.5 13a3.75 3.75 0 1 1 0 7.5 3.75 3.75 0 0 1 0-7.5M14 3.5h6.5V10H14z",
  diagram: "M2.5 3.5h7.5v6H2.5zM14 14.5h7.5v6H14zM6.25 9.5v7.5H14",
  flier: "M5.5 2.5h13v19h-13zM5.5 12.5l4.5-3.5 8.5 7",
} as const;

export type IconName = keyof typeof ICONS;

/** Icons drawn as solid shapes rather than lines. */
export const FILLED: ReadonlySet<IconName> = new Set<IconName>(["star-filled", "stop", "play", "pause"]);
