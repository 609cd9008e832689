# What only some systems have, found by what their headers and libraries
# offer, never by their names; cmd/zav_ctrl/platform.cpp takes each one as
# ZAV_CTRL_HAVE_<feature>, 1 or 0, with its fallback where it is 0.
include(CheckIncludeFile)
include(CheckSymbolExists)

set(zav_platform_features)
macro(zav_feature name)
  list(APPEND zav_platform_features ${name})
endmacro()

# An abstract namespace of socket names belongs to Linux's kernel, whose own
# headers come with its C libraries.
check_include_file(linux/un.h ZAV_CTRL_HAVE_ABSTRACT_SOCKETS)
zav_feature(ABSTRACT_SOCKETS)

check_symbol_exists(SOCK_CLOEXEC sys/socket.h ZAV_CTRL_HAVE_SOCK_CLOEXEC)
check_symbol_exists(MSG_NOSIGNAL sys/socket.h ZAV_CTRL_HAVE_MSG_NOSIGNAL)
check_symbol_exists(MSG_DONTWAIT sys/socket.h ZAV_CTRL_HAVE_MSG_DONTWAIT)
zav_feature(SOCK_CLOEXEC)
zav_feature(MSG_NOSIGNAL)
zav_feature(MSG_DONTWAIT)
# Where a header has both, the socket option is set as well: a header may
# name MSG_NOSIGNAL that an older kernel of the same system ignores.
check_symbol_exists(SO_NOSIGPIPE sys/socket.h ZAV_CTRL_HAVE_SO_NOSIGPIPE)
zav_feature(SO_NOSIGPIPE)
if(NOT ZAV_CTRL_HAVE_MSG_NOSIGNAL AND NOT ZAV_CTRL_HAVE_SO_NOSIGPIPE)
  message(FATAL_ERROR "zav_ctrl: the system has neither MSG_NOSIGNAL nor SO_NOSIGPIPE, "
    "so a write to a server that has gone would end the run by SIGPIPE")
endif()

# Who may read the process's memory: one call on each system that has one.
check_symbol_exists(PR_SET_DUMPABLE sys/prctl.h ZAV_CTRL_HAVE_PR_SET_DUMPABLE)
check_symbol_exists(PROC_TRACE_CTL "sys/types.h;sys/procctl.h" ZAV_CTRL_HAVE_PROC_TRACE_CTL)
check_symbol_exists(PT_DENY_ATTACH "sys/types.h;sys/ptrace.h" ZAV_CTRL_HAVE_PT_DENY_ATTACH)
zav_feature(PR_SET_DUMPABLE)
zav_feature(PROC_TRACE_CTL)
zav_feature(PT_DENY_ATTACH)

check_symbol_exists(explicit_bzero string.h ZAV_CTRL_HAVE_EXPLICIT_BZERO)
zav_feature(EXPLICIT_BZERO)
set(CMAKE_REQUIRED_DEFINITIONS -D__STDC_WANT_LIB_EXT1__=1)
check_symbol_exists(memset_s string.h ZAV_CTRL_HAVE_MEMSET_S)
unset(CMAKE_REQUIRED_DEFINITIONS)
zav_feature(MEMSET_S)

check_symbol_exists(MADV_POPULATE_WRITE sys/mman.h ZAV_CTRL_HAVE_MADV_POPULATE_WRITE)
zav_feature(MADV_POPULATE_WRITE)

set(zav_platform_definitions __STDC_WANT_LIB_EXT1__=1)
set(found)
foreach(feature IN LISTS zav_platform_features)
  if(ZAV_CTRL_HAVE_${feature})
    list(APPEND zav_platform_definitions ZAV_CTRL_HAVE_${feature}=1)
    list(APPEND found ${feature})
  else()
    list(APPEND zav_platform_definitions ZAV_CTRL_HAVE_${feature}=0)
  endif()
endforeach()
# The same answers for the tests, whose cases differ where a feature does.
add_library(zav_platform_features INTERFACE)
target_compile_definitions(zav_platform_features INTERFACE ${zav_platform_definitions})
list(JOIN found ", " found)
message(STATUS "zav_ctrl platform: ${found}")
