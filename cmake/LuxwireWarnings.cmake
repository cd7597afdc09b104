add_compile_options(-Wall -Wextra -Wpedantic)
if(LX_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # TSan cannot follow standalone fences; we use none, but keep the warning quiet for system headers.
  add_compile_options(-Wno-tsan)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Lock discipline of the LX_GUARDED_BY fields (platform/thread); an error under LX_WERROR.
  add_compile_options(-Wthread-safety)
endif()
