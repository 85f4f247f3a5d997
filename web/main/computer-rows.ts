// Rows that other features hand to the computer's settings section, by name. The section asks
// for each named row when it draws; a row whose feature has not filled it is left out.

export type RowSay = (text: string, bad?: boolean) => void;
export type ComputerRow = (say: RowSay) => { node: Node; stop?: () => void };

/** The rows in the order the section shows them. */
export const COMPUTER_ROWS = ["offers"] as const;
export type ComputerRowName = (typeof COMPUTER_ROWS)[number];

const filled = new Map<ComputerRowName, ComputerRow>();

export const computerRows = {
  fill(name: ComputerRowName, make: ComputerRow): void {
    filled.set(name, make);
  },
  get(name: ComputerRowName): ComputerRow | null {
    return filled.get(name) ?? null;
  },
};
