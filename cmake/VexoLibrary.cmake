# libvexo, what a game installs and links: the engine's parts (runtime, video, audio, movie core,
# conversion, the sound backends and the audio device under them), compiled once as
# position-independent code, linked into libvexo.so (exporting only the names of cmake/vexo.map)
# and archived into libvexo.a; the public headers, vexo.pc and the CMake package Vexo.
if(NOT TARGET vexo_platform_audio)
  return()  # the built-in sound output needs SDL's audio, built with the player
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEXO_SOVERSION 1)
set(vexo_parts vexo_runtime vexo_video vexo_audio vexo_movie vexo_convert vexo_sound
               vexo_platform_audio)
set(vexo_objects)
foreach(part ${vexo_parts})
  set_property(TARGET ${part} PROPERTY POSITION_INDEPENDENT_CODE ON)
  # Calls inside the library bind to the library (nothing interposes them), so they may still
  # be inlined as in position-dependent code.
  target_compile_options(${part} PRIVATE -fno-semantic-interposition)
  list(APPEND vexo_objects $<TARGET_OBJECTS:${part}>)
endforeach()
set(vexo_map ${PROJECT_SOURCE_DIR}/cmake/vexo.map)

add_library(vexo_shared SHARED ${vexo_objects})
set_target_properties(vexo_shared PROPERTIES OUTPUT_NAME vexo EXPORT_NAME vexo LINKER_LANGUAGE CXX
                      VERSION ${VEXO_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
                      SOVERSION ${VEXO_SOVERSION} LINK_DEPENDS ${vexo_map})
target_link_options(vexo_shared PRIVATE -Wl,--version-script=${vexo_map} -Wl,--no-undefined)
target_link_libraries(vexo_shared PRIVATE PkgConfig::SDL2 Threads::Threads m)

add_library(vexo_static STATIC ${vexo_objects})
set_target_properties(vexo_static PROPERTIES OUTPUT_NAME vexo EXPORT_NAME vexo_static
                      LINKER_LANGUAGE CXX)
# What the archive's objects need, so that a C program links it without knowing.
target_link_libraries(vexo_static INTERFACE PkgConfig::SDL2 Threads::Threads stdc++ m)

foreach(t vexo_shared vexo_static)
  target_include_directories(${t} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                             $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
add_library(Vexo::vexo ALIAS vexo_shared)
add_library(Vexo::vexo_static ALIAS vexo_static)

# The installed headers: the engine's faces. display.h (the player's display buffer) stays home.
set(VEXO_PUBLIC_HEADERS vexo runtime service reader audio video container movie convert sound
                        sound_backends)
set(vexo_header_files ${PROJECT_BINARY_DIR}/include/vexo/version.h)
foreach(h ${VEXO_PUBLIC_HEADERS})
  list(APPEND vexo_header_files ${PROJECT_SOURCE_DIR}/include/vexo/${h}.h)
endforeach()
install(FILES ${vexo_header_files} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexo)

install(TARGETS vexo_shared vexo_static EXPORT VexoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(vexo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vexo)
install(EXPORT VexoTargets NAMESPACE Vexo:: DESTINATION ${vexo_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VexoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VexoConfig.cmake INSTALL_DESTINATION ${vexo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VexoConfig.cmake ${PROJECT_BINARY_DIR}/VexoConfigVersion.cmake
        DESTINATION ${vexo_cmake_dir})

# vexo.pc finds its prefix from where it lies, so `cmake --install --prefix` can move it.
file(RELATIVE_PATH VEXO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VEXO_PC_TO_PREFIX "${VEXO_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vexo.pc.in ${PROJECT_BINARY_DIR}/vexo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
