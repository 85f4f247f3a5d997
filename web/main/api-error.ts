// The account server's refusal, and the mark of a request that got no answer at all.
//
// The request function of the account-server client throws an `ApiError` for every answer it
// does not accept, and marks what a failed fetch rejected with, so the error reports can tell
// "offline" from "refused" without reading words.

/** An answer of the account server that the client does not accept. */
export class ApiError extends Error {
  override readonly name = "ApiError";
  /** The answer's HTTP status. */
  readonly status: number;
  /** The answer body parsed as JSON; absent (not even a key) when the body is not JSON. */
  declare readonly detail?: unknown;

  constructor(message: string, status: number, detail?: unknown) {
    super(message);
    this.status = status;
    if (detail !== undefined) this.detail = detail;
  }
}

export function isApiError(value: unknown): value is ApiError {
  return value instanceof ApiError;
}

/**
 * What an error report is given for a failure: a refusal below 500 (other than 401, which ends
 * the session) as the words "refused " and its status, so the server's words stay out of the
 * report; anything else as it is.
 */
export function narrowRefusal(error: unknown): unknown {
  return error instanceof ApiError && error.status < 500 && error.status !== 401 ? `refused ${error.status}` : error;
}

/**
 * What a report may carry of a failed request whose refusal words may quote a secret address:
 * the server's refusal by its status alone, at any status; anything else (no answer at all) as
 * it is.
 */
export function statusOnly(error: unknown): unknown {
  return error instanceof ApiError ? new ApiError(`the server answered ${error.status}`, error.status) : error;
}

// What failed fetches rejected with, for the life of the page. Weak, so a marked error is let
// go with its last reference.
const transportFailures = new WeakSet<object>();

/** Marks the value a fetch itself rejected with (no answer at all); values that are not objects stay unmarked. */
export function markTransportFailure(value: unknown): void {
  if ((typeof value === "object" && value !== null) || typeof value === "function") transportFailures.add(value);
}

export function isTransportFailure(value: unknown): boolean {
  return ((typeof value === "object" && value !== null) || typeof value === "function") && transportFailures.has(value);
}
