/* Cross build only: Debian's armhf libbacktrace (pulled in by libutils)
 * needs "7z.so" from p7zip, which cannot be installed beside the host's
 * p7zip. Loaded first under the same name, this stands in for it. Its
 * entries serve only backtraces of compressed debug sections, which nothing
 * here asks for: they decode nothing and report failure. */
#include <stddef.h>

#define STUB_EXPORT __attribute__((visibility("default")))

STUB_EXPORT void CrcGenerateTable(void) {}
STUB_EXPORT void Crc64GenerateTable(void) {}
STUB_EXPORT void XzUnpacker_Construct(void* p, void* alloc) {
  (void)p;
  (void)alloc;
}
STUB_EXPORT void XzUnpacker_Free(void* p) { (void)p; }
/* SZ_ERROR_UNSUPPORTED */
STUB_EXPORT int XzUnpacker_Code(void) { return 4; }
STUB_EXPORT int XzUnpacker_IsStreamWasFinished(const void* p) {
  (void)p;
  return 0;
}
