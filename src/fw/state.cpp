/*
 * Turns a type's mangled name into a readable one, and ends the program with it when a required
 * value is absent.
 */
#include "fw/state.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "fw/fatal.hpp"

namespace fw {

std::string type_name(const std::type_info& info) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : info.name();
  // The demangler allocates with malloc; free accepts null after a failure.
  std::free(demangled);
  return name;
}

void StateRegistry::missing(const std::type_info& info) {
  fatal("state not managed for the type `" + type_name(info) +
        "`; it must be registered with manage() before it is looked up");
}

}  // namespace fw
