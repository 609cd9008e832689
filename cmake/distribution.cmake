# How the shipped code is built beyond the warnings: hardened as Debian
# hardens its own packages, and reproducibly, so that anyone can rebuild a
# commit and get the package it was released as, byte for byte.

# The program and the stand-in read what a peer sends them; these turn a
# stack overrun, a jump into the middle of a function or a leap past the
# stack's guard page into a clean abort instead of control of the process.
# Each guard exists only on some targets (landing pads and shadow stacks on
# x86, pointer authentication and branch targets on arm64), so each is asked
# of the compiler rather than assumed from the target's name.
add_library(zav_hardening INTERFACE)
target_compile_options(zav_hardening INTERFACE -Wformat -Werror=format-security)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
# A flag counts as taken only where the compiler says nothing against it:
# clang takes one it does not use for the target with a warning alone.
set(ZAV_CTRL_FLAG_REFUSED "argument unused during compilation|unused-command-line-argument|unrecognized|unknown|not supported")
foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "ZAV_CTRL_HAVE${flag}" have)
  set(CMAKE_REQUIRED_FLAGS ${flag})
  check_cxx_source_compiles("int main() { return 0; }" ${have} FAIL_REGEX "${ZAV_CTRL_FLAG_REFUSED}")
  unset(CMAKE_REQUIRED_FLAGS)
  if(${have})
    target_compile_options(zav_hardening INTERFACE ${flag})
  endif()
endforeach()
# The relocations are resolved before main and their table made read-only,
# so no pointer the loader filled in can be overwritten afterwards.
check_linker_flag(CXX "LINKER:-z,relro,-z,now" ZAV_CTRL_HAVE_RELRO)
if(ZAV_CTRL_HAVE_RELRO)
  target_link_options(zav_hardening INTERFACE "LINKER:-z,relro,-z,now")
endif()
# The stack is never executable: where the compiler does not say so in
# every object (MIPS leaves it out, for an old kernel's floating-point
# emulation), the linker would make it so for the whole program.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,noexecstack" ZAV_CTRL_HAVE_NOEXECSTACK)
if(ZAV_CTRL_HAVE_NOEXECSTACK)
  target_link_options(zav_hardening INTERFACE "LINKER:-z,noexecstack")
endif()

# _FORTIFY_SOURCE does nothing without optimisation except warn that it does
# nothing, so it goes only to the configurations whose flags optimise. Under
# the sanitizers it stays off: its checked copies of memcpy and the like
# bypass the interceptors that AddressSanitizer checks them with.
if(NOT ZAV_CTRL_SANITIZE)
  if(CMAKE_CONFIGURATION_TYPES)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configs ${CMAKE_BUILD_TYPE})
  endif()
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    set(flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}} ")
    # The last -O wins, as it does for the compiler.
    string(REGEX MATCHALL " -O[^ ]*" levels "${flags}")
    list(POP_BACK levels level)
    if(level AND NOT level STREQUAL " -O0")
      # Undefined first: a level someone's CXXFLAGS set would clash.
      target_compile_options(zav_hardening INTERFACE
        "$<$<CONFIG:${config}>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
    endif()
  endforeach()
endif()

# No path of the machine that built it ends up in an object file (in
# __FILE__, in debug information): the checkout and the build folder are both
# named "." whatever they are called, so that two folders give the same bytes.
# The build folder is mapped last because it may lie inside the checkout, and
# the last map that matches is the one used.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
