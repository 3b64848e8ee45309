// Linked into the test programs of this folder.
// Debian's libutils is not built with ThreadSanitizer: the reference counts
// of RefBase change inside it, so the sanitizer cannot see that the last
// decStrong happens after every other access to an object, and would report
// each destruction of a shared object as a race with its earlier users.
extern "C" const char* __tsan_default_suppressions() {
  return "race:android::RefBase::decStrong\n"
         "race:android::RefBase::weakref_type::decWeak\n";
}
