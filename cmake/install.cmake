# Install rules: the library, its headers under include/chaum/, the chaum
# program, a CMake package (find_package(chaum CONFIG)) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(CHAUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/chaum)

install(TARGETS chaum EXPORT chaumTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS chaum_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CHAUM_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/chaum)

install(EXPORT chaumTargets NAMESPACE chaum:: DESTINATION ${CHAUM_CMAKE_DIR})
configure_package_config_file(cmake/chaumConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/chaumConfig.cmake
                              INSTALL_DESTINATION ${CHAUM_CMAKE_DIR})
# Below 1.0 a new minor version may break callers.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/chaumConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/chaumConfig.cmake
              ${PROJECT_BINARY_DIR}/chaumConfigVersion.cmake
        DESTINATION ${CHAUM_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so that `cmake --install
# --prefix` anywhere gives a working file. The library is C++ inside, so a
# static one brings the C++ runtime that a C program's link lacks; libcrypto is
# a plain requirement in both cases, since callers release the library's
# buffers with OPENSSL_free themselves.
set(CHAUM_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    message(FATAL_ERROR "chaum.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR "
                        "relative to the prefix")
endif()
file(RELATIVE_PATH CHAUM_PC_PREFIX /prefix/${CHAUM_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" CHAUM_PC_PREFIX "${CHAUM_PC_PREFIX}")
set(CHAUM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(CHAUM_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")

list(TRANSFORM CHAUM_CXX_RUNTIME PREPEND "-l" OUTPUT_VARIABLE _cxx_runtime)
list(JOIN _cxx_runtime " " _cxx_runtime)
if(BUILD_SHARED_LIBS)
    set(CHAUM_PC_LIBS "")
    set(CHAUM_PC_LIBS_PRIVATE "${_cxx_runtime}")
else()
    set(CHAUM_PC_LIBS "${_cxx_runtime}")
    set(CHAUM_PC_LIBS_PRIVATE "")
endif()
configure_file(cmake/chaum.pc.in ${PROJECT_BINARY_DIR}/chaum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/chaum.pc DESTINATION ${CHAUM_PC_DIR})
