// The plug-in library carries its own copy of the lower layers and, loaded into this test program, binds to the
// program's copy of every shared definition; the address sanitizer would report that as a one-definition
// violation, which here it is by design. The leak check's own setting is that of every test program.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0:intercept_tls_get_addr=0"; }
