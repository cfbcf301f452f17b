// libx265 leaks a little of every encoder it opens, even when it is closed
// properly. Linked into the programs that encode HEVC, so that leak checking
// in sanitizer builds reports only leaks of our own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
