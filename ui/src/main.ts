import { mount } from "svelte";
import "./lib/tokens.css";
import App from "./App.svelte";

if (!navigator.platform.includes("Mac")) {
  document.documentElement.setAttribute("data-titlebar", "native");
}

const target = document.getElementById("app");
if (target) mount(App, { target });
