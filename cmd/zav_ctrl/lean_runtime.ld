/* Linked with the lean runtime (lean_runtime.cpp): the static program
   links no C++ exception runtime, and where anything brings it back, the
   link fails here rather than the stand-ins losing to it in silence. */
ASSERT(!DEFINED(__cxa_throw), "zav_ctrl: the C++ exception runtime is linked in beside the lean runtime; a link map (-Wl,-Map=FILE) names what pulled it in, or configure with -DZAV_CTRL_LEAN_RUNTIME=OFF");
