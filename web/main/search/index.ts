// Search: the text functions, the stemmers' prefix, hit marks and the search field.
export * from "./text";
export { stemPrefix } from "./stem";
export * from "./hits";
export * from "./field";
export * from "./meeting-search";
export * from "./in-meeting-search";
