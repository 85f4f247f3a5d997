// The calling kit is large and only calls need it: it is fetched the first time they do.
export function loadCallingKit(): Promise<typeof import("../bundle/index")> {
  return import("../bundle/index");
}
