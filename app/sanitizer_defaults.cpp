// Built into the program in sanitizer builds only. The end-to-end tests start the program
// with an environment of their own, so the settings of the test run cannot reach it there.

extern "C" const char* __asan_default_options() { return RULETWISTER_ASAN_OPTIONS; }

extern "C" const char* __ubsan_default_options() { return RULETWISTER_UBSAN_OPTIONS; }
