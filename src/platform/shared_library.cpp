/*
 * Wraps dlopen and dlsym, turning a library that cannot be loaded into an error text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

std::expected<SharedLibrary, std::string> SharedLibrary::Open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = dlerror();
    return std::unexpected("cannot load " + std::string(soname) + ": " +
                           (why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::FindAddress(const char* name) const {
  return dlsym(handle_, name);
}

} // namespace platform
