# SPDX-License-Identifier: Apache-2.0
# Run by `cmake --install`: writes the daemons' example systemd units with the
# paths of this install, whose prefix is known only now (--prefix may differ
# from the configured one), and installs them.
#   chaum_install_units(TEMPLATE_DIR STAGE_DIR SBINDIR SYSCONFDIR DOCDIR UNIT...)
# The directories are the configured CMAKE_INSTALL_<dir> values, made absolute
# under the install's prefix by GNUInstallDirs' rules (so a prefix of /usr
# keeps its configuration in /etc, one under /opt in /etc/opt).
function(chaum_install_units template_dir stage_dir sbindir sysconfdir docdir)
    # GNUInstallDirs guesses a library folder unless it has one.
    set(CMAKE_INSTALL_LIBDIR lib)
    include(GNUInstallDirs)
    GNUInstallDirs_get_absolute_install_dir(CHAUM_UNIT_SBINDIR sbindir SBINDIR)
    GNUInstallDirs_get_absolute_install_dir(CHAUM_UNIT_SYSCONFDIR sysconfdir SYSCONFDIR)
    GNUInstallDirs_get_absolute_install_dir(docdir_full docdir DOCDIR)
    foreach(unit IN LISTS ARGN)
        configure_file(${template_dir}/${unit}.in ${stage_dir}/${unit} @ONLY)
        file(INSTALL DESTINATION ${docdir_full}/examples TYPE FILE FILES ${stage_dir}/${unit})
    endforeach()
endfunction()
