// What views and stores reach the core with: the command wrappers, the event groups and the
// platform helpers, all made over one client. The entry point makes the page's set once; tests
// make their own over fakes.
import { makePlatform, pageClient, type Client, type Platform } from "./client";
import { makeCore, type Core } from "./commands";
import { makeEvents, type Events } from "./events";
import { desktopHost } from "./host";

export interface Services {
  core: Core;
  events: Events;
  platform: Platform;
}

export function servicesOver(client: Client, platform: Platform): Services {
  return { core: makeCore(client.invokeCore), events: makeEvents(client.subscribe), platform };
}

/** The page's own operations: its client (desktop, web or demo) and the desktop window's helpers. */
export function pageServices(): Services {
  return servicesOver(pageClient(), makePlatform(desktopHost()));
}
