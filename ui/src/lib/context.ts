// The application root is handed to every view through the component context.
import { getContext, setContext } from "svelte";
import type { AppRoot } from "./app.svelte";

const KEY = Symbol("morvane-app");

export function provideApp(app: AppRoot): void {
  setContext(KEY, app);
}

export function useApp(): AppRoot {
  const app = getContext<AppRoot | undefined>(KEY);
  if (!app) throw new Error("the application root is not provided");
  return app;
}
