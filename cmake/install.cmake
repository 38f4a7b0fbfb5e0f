# SPDX-License-Identifier: Apache-2.0
# Install rules: the library and the store, their headers under
# include/chaum/, the chaum and chaum-token programs, the HTTP daemons with
# their manual pages and example units, a CMake package
# (find_package(chaum CONFIG)) and pkg-config files.
include(CMakePackageConfigHelpers)

set(CHAUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/chaum)

install(TARGETS chaum EXPORT chaumTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS chaum_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/chaum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CHAUM_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/chaum)
if(TARGET chaum_store)
    install(TARGETS chaum_store EXPORT chaumTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CHAUM_STORE_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/chaum)
endif()
if(TARGET chaum_token)
    install(TARGETS chaum_token RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES man/chaum-token.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# The HTTP daemons, with their manual pages and example systemd units, whose
# paths are written in at install time. They are the component `services` too,
# which a test installs alone.
set(_units "")
foreach(daemon issuer origin)
    if(TARGET chaum_${daemon})
        install(TARGETS chaum_${daemon} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
                COMPONENT services)
        install(FILES man/chaum-${daemon}.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
                COMPONENT services)
        list(APPEND _units chaum-${daemon}.service)
    endif()
endforeach()
if(_units)
    install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/systemd_units.cmake\")
chaum_install_units(\"${PROJECT_SOURCE_DIR}/services/systemd\" \"${PROJECT_BINARY_DIR}/systemd\"
    \"${CMAKE_INSTALL_SBINDIR}\" \"${CMAKE_INSTALL_SYSCONFDIR}\" \"${CMAKE_INSTALL_DOCDIR}\" ${_units})"
            COMPONENT services)
endif()

# A static store brings its databases' client libraries to its consumers'
# links; the package finds them, as it finds OpenSSL.
set(CHAUM_CONFIG_STORE_SQLITE OFF)
# So does a static library its OPRF groups' libraries, found through
# pkg-config under the imported target the library links.
set(CHAUM_CONFIG_GROUP_LIBS OFF)
if(NOT BUILD_SHARED_LIBS)
    set(CHAUM_CONFIG_GROUP_LIBS ON)
endif()
set(CHAUM_CONFIG_STORE_POSTGRESQL OFF)
if(TARGET chaum_store AND NOT BUILD_SHARED_LIBS)
    set(CHAUM_CONFIG_STORE_SQLITE ON)
    set(CHAUM_CONFIG_STORE_POSTGRESQL ${CHAUM_STORE_POSTGRESQL})
endif()

install(EXPORT chaumTargets NAMESPACE chaum:: DESTINATION ${CHAUM_CMAKE_DIR})
configure_package_config_file(cmake/chaumConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/chaumConfig.cmake
                              INSTALL_DESTINATION ${CHAUM_CMAKE_DIR})
# Below 1.0 a new minor version may break callers.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/chaumConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
# The version file names the licence too, for tools that read only it.
file(APPEND ${PROJECT_BINARY_DIR}/chaumConfigVersion.cmake
     "\n# SPDX-License-Identifier: ${CHAUM_SPDX_LICENSE}\n")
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
# The OPRF groups' libraries (Nettle, GMP, libsodium; libdecaf, which has no
# pkg-config file, by its -l flag) are requirements of a static library and
# private ones of a shared library.
set(_group_libs "nettle hogweed gmp libsodium")
set(_group_flags "-ldecaf")
if(BUILD_SHARED_LIBS)
    set(CHAUM_PC_LIBS "")
    set(CHAUM_PC_LIBS_PRIVATE "${_group_flags} ${_cxx_runtime}")
    set(CHAUM_PC_REQUIRES "")
    set(CHAUM_PC_REQUIRES_PRIVATE "${_group_libs}")
else()
    set(CHAUM_PC_LIBS "${_group_flags} ${_cxx_runtime}")
    set(CHAUM_PC_LIBS_PRIVATE "")
    set(CHAUM_PC_REQUIRES "${_group_libs}")
    set(CHAUM_PC_REQUIRES_PRIVATE "")
endif()
configure_file(cmake/chaum.pc.in ${PROJECT_BINARY_DIR}/chaum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/chaum.pc DESTINATION ${CHAUM_PC_DIR})

# chaum-store.pc: the store's client libraries are requirements of a static
# library and private ones of a shared library.
if(TARGET chaum_store)
    set(_store_clients sqlite3)
    if(CHAUM_STORE_POSTGRESQL)
        list(APPEND _store_clients libpq)
    endif()
    list(JOIN _store_clients " " _store_clients)
    if(BUILD_SHARED_LIBS)
        set(CHAUM_STORE_PC_REQUIRES "chaum")
        set(CHAUM_STORE_PC_REQUIRES_PRIVATE "${_store_clients}")
    else()
        set(CHAUM_STORE_PC_REQUIRES "chaum ${_store_clients}")
        set(CHAUM_STORE_PC_REQUIRES_PRIVATE "")
    endif()
    configure_file(cmake/chaum-store.pc.in ${PROJECT_BINARY_DIR}/chaum-store.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/chaum-store.pc DESTINATION ${CHAUM_PC_DIR})
endif()
