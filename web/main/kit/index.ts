// The main page's shared components: sheets, desk menus, settings rows, swipe rows, meeting
// deletion, export, and the pieces that keep edits in order.

export * from "./around";
export * from "./focus";
export * from "./menu";
export * from "./sheet";
export * from "./rows";
export * from "./swipe";
export * from "./delete";
export * from "./export";
export * from "./edits";
export * from "./fade";
