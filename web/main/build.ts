// Settings fixed when the pages are built: the analytics project key (VESK_POSTHOG_KEY), the
// front-end build identifier (VESK_BUILD) and the maker's site, whose "/download" page the
// update flow points at (VESK_SITE_HOST), the support address the sign-in screen offers to
// write to (VESK_SUPPORT), and the service's Microsoft application id, which the consent links
// for a company's administrator name (VESK_MICROSOFT_APP_ID). The key is not written in the source.

declare const __VESK_POSTHOG_KEY__: string;
declare const __VESK_BUILD__: string;
declare const __VESK_SITE_HOST__: string;
declare const __VESK_SUPPORT__: string;
declare const __VESK_MICROSOFT_APP_ID__: string;

export const POSTHOG_KEY: string = __VESK_POSTHOG_KEY__;
export const BUILD_ID: string = __VESK_BUILD__;
export const SITE_HOST: string = __VESK_SITE_HOST__;
export const SUPPORT_ADDRESS: string = __VESK_SUPPORT__;
export const MICROSOFT_APP_ID: string = __VESK_MICROSOFT_APP_ID__;
