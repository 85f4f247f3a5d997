// The meeting-offer rules shared by the main page and the call card.

/** How long a call card offers itself before it expires, in seconds. */
export const CARD_LIFETIME_SEC = 10;
