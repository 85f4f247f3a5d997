// The address sanitizer's defaults for the transfer tests, read before main (ASAN_OPTIONS
// still overrides them): a quarantine of 32 MB, which a bound of 100 MB on the peak leaves
// room for, and still long enough to catch a use after free of what was just let go.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }
