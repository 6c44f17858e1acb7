// Leak-checker suppressions for the codec tests.
#if defined(__SANITIZE_ADDRESS__)
// x265, behind libheif's HEVC encoder (used only to make HEIC fixtures), leaks a small block
// for every encoder it opens.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}
#endif
