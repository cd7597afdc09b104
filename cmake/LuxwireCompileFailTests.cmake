# lx_add_compile_failure_test(<name> SOURCE <file> DEFINES <definitions> LINK <targets> EXPECT <regex>)
#
# A test that passes when <file> fails to compile with a diagnostic matching <regex>. The
# file is an object library outside the default build, compiled with the project's own flags
# when the test runs; the tests share a lock because each runs the build tool in this tree.
function(lx_add_compile_failure_test name)
  cmake_parse_arguments(F "" "SOURCE;EXPECT" "DEFINES;LINK" ${ARGN})
  set(target lx_compile_fail_${name})
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${F_SOURCE})
  target_compile_definitions(${target} PRIVATE ${F_DEFINES})
  target_link_libraries(${target} PRIVATE ${F_LINK})
  add_test(NAME compile_fail.${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${target})
  set_tests_properties(compile_fail.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${F_EXPECT}"
                                                       RESOURCE_LOCK lx_build_tree TIMEOUT 300)
endfunction()
