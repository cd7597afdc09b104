# Install rules: libluxwire.so (with its SONAME), the public headers, the resources, the
# stand-in program, a CMake package (find_package(Luxwire) -> Luxwire::luxwire) and luxwire.pc.
include(CMakePackageConfigHelpers)

install(TARGETS luxwire EXPORT LuxwireTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/luxwire" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        COMPONENT development FILES_MATCHING PATTERN "*.h")
# The library's own string tables; the test tables stay in the tree.
install(DIRECTORY "${LX_RESOURCE_DIR}/com.vantor.Luxwire" "${LX_RESOURCE_DIR}/com.vantor.Pocketwire"
        DESTINATION "${lx_resource_install_dir}" COMPONENT runtime)
install(TARGETS luxwire-standin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)

set(lx_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Luxwire")
install(EXPORT LuxwireTargets NAMESPACE Luxwire:: DESTINATION "${lx_cmake_dir}" COMPONENT development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/LuxwireConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/LuxwireConfig.cmake" INSTALL_DESTINATION "${lx_cmake_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/LuxwireConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/LuxwireConfig.cmake" "${PROJECT_BINARY_DIR}/LuxwireConfigVersion.cmake"
        DESTINATION "${lx_cmake_dir}" COMPONENT development)

file(RELATIVE_PATH lx_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file("${PROJECT_SOURCE_DIR}/cmake/luxwire.pc.in" "${PROJECT_BINARY_DIR}/luxwire.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/luxwire.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT development)
