// The build settings of the test build (npm run build:test): a made-up analytics key of the
// vendor's 48-character form and a build identifier of the release form, so the test build
// sends its usage events and reports the way a released one does; and a made-up Microsoft
// application id of the platform's form, which the admin-consent links are rebuilt with.
export const TEST_POSTHOG_KEY = "phc_TestOnlyMadeUpKeyNotARealProjectKey000000000";
export const TEST_BUILD_ID = "0.2.247-dbdc0790";
export const TEST_MICROSOFT_APP_ID = "00000000-0000-4000-8000-00000000c0de";
