// The account server's base address is fixed when the pages are built (VESK_API). Test builds,
// and only they, take an address the test harness puts on the window before the page starts.

declare const __VESK_API__: string;
declare const __VESK_TEST_BUILD__: boolean;

declare global {
  interface Window {
    __VESK_TEST_API__?: unknown;
    __VESK_TEST_ACCOUNT_SERVER__?: () => string;
  }
}

export function accountServer(): string {
  if (__VESK_TEST_BUILD__) {
    const override = typeof window === "undefined" ? undefined : window.__VESK_TEST_API__;
    if (typeof override === "string") return override;
  }
  return __VESK_API__;
}

// Test builds hand the page's own reader to the harness, so a test reaches the fake server at
// the address the page itself would use.
if (__VESK_TEST_BUILD__ && typeof window !== "undefined") window.__VESK_TEST_ACCOUNT_SERVER__ = accountServer;
