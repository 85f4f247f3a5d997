// Labels: the store, the form and pills, the proposals and the meetings list's parts.

export * from "./store";
export * from "./sheet";
export * from "./form";
export * from "./proposal";
export * from "./list";
