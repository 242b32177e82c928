import { mount } from "svelte";
import "./lib/tokens.css";
import App from "./App.svelte";
import { pageServices } from "./lib/services";

if (!navigator.platform.includes("Mac")) {
  document.documentElement.setAttribute("data-titlebar", "native");
}

const target = document.getElementById("app");
if (target) mount(App, { target, props: { services: pageServices() } });
