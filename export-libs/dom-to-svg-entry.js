// The SVG converter as export uses it inside the headless page: one plain script that leaves
// exactly one global, window.morvaneDomToSvg, with the converter's two entry points.
import { elementToSVG, inlineResources } from "dom-to-svg";

window.morvaneDomToSvg = { elementToSVG, inlineResources };
