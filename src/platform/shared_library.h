#pragma once

// A system library opened when an action first needs it rather than by the dynamic loader at
// every start: libcurl alone pulls two dozen libraries (TLS, Kerberos, LDAP, ...) into the
// process, which a start that never touches the network should not pay for.

#include <expected>
#include <string>

namespace platform {

class SharedLibrary {
public:
  // Opens the library by its soname, resolving all of its symbols now so that a broken install
  // fails here, once, rather than in the middle of a request.
  static std::expected<SharedLibrary, std::string> Open(const char* soname);

  // The function `name` as a pointer of type Function; the error names the symbol and library.
  template <typename Function> std::expected<Function, std::string> Find(const char* name) const {
    void* address = FindAddress(name);
    if (address == nullptr) {
      return std::unexpected(std::string(soname_) + " has no " + name);
    }
    return reinterpret_cast<Function>(address);
  }

private:
  SharedLibrary(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
  void* FindAddress(const char* name) const;

  void* handle_; // never closed: the functions stay in use until the process ends
  const char* soname_;
};

} // namespace platform
