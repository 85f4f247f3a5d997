// The calling kit of the test build: the fake kit, with its classes on the window so a test
// drives the calls of the page's own line.
import { FakeCall, FakeKitClient } from "../fixtures/fake-kit";

(window as unknown as Record<string, unknown>).__VESK_TEST_KIT__ = { FakeKitClient, FakeCall };

export { FakeKitClient as TelnyxRTC };
