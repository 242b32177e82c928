// The operations views call are handed down through the component context: the root provides
// them once (App.svelte), views read them with `useServices()`.
import { getContext, setContext } from "svelte";
import type { Services } from "./services";

const KEY = Symbol("morvane-services");

export function provideServices(services: Services): void {
  setContext(KEY, services);
}

export function useServices(): Services {
  const services = getContext<Services | undefined>(KEY);
  if (!services) throw new Error("the operations are not provided");
  return services;
}
