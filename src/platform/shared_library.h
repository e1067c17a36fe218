#pragma once

// A system library opened when an action first needs it rather than by the dynamic loader at
// every start: libcurl alone pulls two dozen libraries (TLS, Kerberos, LDAP, ...) into the
// process, which a start that never touches the network should not pay for.

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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
      return std::unexpected(soname_ + " has no " + name);
    }
    return reinterpret_cast<Function>(address);
  }

private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* FindAddress(const char* name) const;

  void* handle_; // never closed: the functions stay in use until the process ends
  std::string soname_;
};

// Opens `soname` and fills every function slot of an Api, a struct whose visit(f) calls
// f(name, slot) for each of its members; a slot's symbol is `prefix` followed by `name`. Fails on
// the first symbol missing.
template <typename Api>
std::expected<Api, std::string> LoadFunctions(const char* soname, const std::string& prefix = {}) {
  auto library = SharedLibrary::Open(soname);
  if (!library) {
    return std::unexpected(library.error());
  }
  Api api;
  std::optional<std::string> missing;
  api.visit([&](const char* name, auto& slot) {
    if (missing) {
      return;
    }
    auto found = library->Find<std::remove_reference_t<decltype(slot)>>((prefix + name).c_str());
    if (found) {
      slot = *found;
    } else {
      missing = found.error();
    }
  });
  if (missing) {
    return std::unexpected(std::move(*missing));
  }
  return api;
}

} // namespace platform
