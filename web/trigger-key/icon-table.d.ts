// The icon table the build writes from the icon set (iconTable() in vite.config.ts): each name
// of icon-names.ts with its drawing elements, so the pages never read SVG text.
declare module "virtual:icon-table" {
  const table: Readonly<Record<string, readonly (readonly [string, Readonly<Record<string, string>>])[]>>;
  export default table;
}
