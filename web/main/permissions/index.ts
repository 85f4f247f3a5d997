// The permissions screen: the card beside the meetings list, the settings section, and the
// bookkeeping of what went missing and when it came back.

export * from "./around";
export * from "./state";
export * from "./screen";
