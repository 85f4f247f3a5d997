// A language's table as a chunk of its own, written when the pages are built (languageTables()
// in vite.config.ts) from the table of that language; loadTable gives it its type.
declare module "vesk-language:*" {
  const table: unknown;
  export default table;
}
