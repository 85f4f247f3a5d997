// The recording devices: the stored choices, the device watch, the recording screens' devices
// menu and the settings section for this computer.

export * from "./choice";
export * from "./menu";
export * from "./section";
